#include "drivers/base_driver.h"
