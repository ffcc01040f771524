#pragma once

class QApplication;

namespace app_font {

// The family every window uses.
extern const char* const FAMILY;

// Sets the application font to FAMILY, with NanumGothic as the fallback for
// systems that lack it (Linux), so Hangul never renders as boxes.
void apply(QApplication& app);

}  // namespace app_font
