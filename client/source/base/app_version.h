#pragma once

// The program's version, the project's VERSION of the build ("1.4.0").
namespace app_version {

extern const char* const TEXT;

}  // namespace app_version
