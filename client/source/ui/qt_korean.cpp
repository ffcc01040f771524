/*
 * Finds Qt's Korean catalogue and installs it, trying the folders in order and stopping at the
 * first that both loads and installs, so a copy beside the executable wins over Qt's own.
 */
#include "ui/qt_korean.h"

#include "base/log.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QTranslator>

namespace qt_korean {

QStringList search_dirs(const QString& exe_dir) {
  return {QDir(exe_dir).absoluteFilePath(QStringLiteral("translations")),
          QLibraryInfo::path(QLibraryInfo::TranslationsPath)};
}

QTranslator* install(QCoreApplication& app, const QString& exe_dir) {
  for (const QString& dir : search_dirs(exe_dir)) {
    auto* translator = new QTranslator(&app);
    if (translator->load(QStringLiteral("qt_ko"), dir) && QCoreApplication::installTranslator(translator)) {
      qCDebug(lc_ui) << "Qt's Korean texts from" << translator->filePath();
      return translator;
    }
    // The translator is already a child of app, so without this a failed try would stay in memory
    // until app is destroyed.
    delete translator;
  }
  qCWarning(lc_ui) << "Qt's Korean texts (qt_ko.qm) not found in" << search_dirs(exe_dir)
                   << "- the standard dialogs stay English";
  return nullptr;
}

}  // namespace qt_korean
