#pragma once

// The instrument driver interface.
