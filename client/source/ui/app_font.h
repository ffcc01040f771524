#pragma once

#include <QStringList>

class QApplication;

namespace app_font {

// The family every window uses.
extern const char* const FAMILY;

// FAMILY first, then the faces that stand in for it where it is missing.
QStringList families();

// The fonts.conf of the program whose executable lies in exe_dir: beside the
// executable (a build tree), else in the shared data folder of an installed
// layout (app_paths::installed_layout). Empty when there is none.
QString fontconfig_file(const QString& exe_dir);

// Linux: points fontconfig at the fonts.conf shipped with the program,
// which resolves FAMILY to Noto Sans CJK KR. Must run before the application
// object exists; leaves an FONTCONFIG_FILE set by the user alone. Returns the
// file it set, or an empty text.
QString use_bundled_fontconfig();

// Sets the application font to FAMILY, with Noto Sans CJK KR and then
// NanumGothic as the fallbacks for systems that lack it (Linux), so Hangul
// never renders as boxes.
void apply(QApplication& app);

}  // namespace app_font
