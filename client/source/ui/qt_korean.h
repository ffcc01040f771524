#pragma once

#include <QString>
#include <QStringList>

class QCoreApplication;
class QTranslator;

// Qt's own texts in Korean: the buttons of the message boxes ("예",
// "아니요", "확인"), the file dialog, the context menus of text fields.
// Qt ships them as its catalogue qt_ko.qm (on Debian in the package
// qt6-translations-l10n; on Windows the installation carries them in a
// "translations" folder beside the executable).
namespace qt_korean {

// Where the catalogue is looked for, in order: "translations" beside the
// executable in exe_dir, then Qt's own translations folder.
QStringList search_dirs(const QString& exe_dir);

// Loads the catalogue from the first folder that has it and installs it in
// app (which owns it). Returns the translator, or nullptr when no folder has
// the catalogue; Qt's texts then stay English (a line in spc.ui says so).
QTranslator* install(QCoreApplication& app, const QString& exe_dir);

}  // namespace qt_korean
