/*
 * Holds the build's SPC_VERSION macro in one linkable constant, TEXT.
 */
#include "base/app_version.h"

namespace app_version {

const char* const TEXT = SPC_VERSION;

}  // namespace app_version
