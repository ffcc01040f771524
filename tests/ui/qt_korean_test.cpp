// Qt's own buttons and dialogs in Korean: the catalogue the client installs
// at start, from Qt's translations folder or from the one beside the
// executable.
#include "ui/qt_korean.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTranslator>

#include <gtest/gtest.h>

namespace {

// One snapshot of button and label texts, taken before and after the catalogue is installed so
// that the two can be compared.
struct Texts {
  QString yes, no, ok, look_in, file_name, save;
};

// Builds new dialogs on each call, because they take their texts from the translators installed at
// that moment. None of them is shown.
Texts read_texts() {
  Texts t;
  QMessageBox question(QMessageBox::Question, QStringLiteral("질문"), QStringLiteral("?"),
                       QMessageBox::Yes | QMessageBox::No);
  t.yes = question.button(QMessageBox::Yes)->text();
  t.no = question.button(QMessageBox::No)->text();
  QMessageBox info(QMessageBox::Information, QStringLiteral("알림"), QStringLiteral("!"), QMessageBox::Ok);
  t.ok = info.button(QMessageBox::Ok)->text();
  QFileDialog dialog(nullptr, QStringLiteral("CSV 내보내기"));
  // Without this option Qt may use the dialog of the platform, and the child widgets looked up
  // below by their Qt names might not exist.
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  // Save mode is what gives the button box a Save button to read.
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  t.look_in = dialog.findChild<QLabel*>(QStringLiteral("lookInLabel"))->text();
  t.file_name = dialog.findChild<QLabel*>(QStringLiteral("fileNameLabel"))->text();
  t.save = dialog.findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"))->button(QDialogButtonBox::Save)->text();
  return t;
}

TEST(QtKorean, TheStandardButtonsAndTheFileDialogSpeakKorean) {
  const Texts english = read_texts();
  // Guards the baseline: with a translator already active, the comparison below would prove
  // nothing.
  ASSERT_EQ(english.yes, QStringLiteral("&Yes"));
  ASSERT_EQ(english.look_in, QStringLiteral("Look in:"));

  const QTemporaryDir exe_dir;  // nothing beside the executable: Qt's own folder serves
  QTranslator* translator = qt_korean::install(*QCoreApplication::instance(), exe_dir.path());
  ASSERT_NE(translator, nullptr) << "Qt's Korean catalogue (Debian: qt6-translations-l10n) in "
                                 << QLibraryInfo::path(QLibraryInfo::TranslationsPath).toStdString();
  // Runs on each way out of the test, a failed assertion included, so the next test starts without
  // this translator.
  const auto uninstall = qScopeGuard([translator] {
    QCoreApplication::removeTranslator(translator);
    delete translator;
  });
  const Texts korean = read_texts();
  const struct {
    const char* what;
    QString english, korean, expected;
  } cases[] = {
      {"Yes", english.yes, korean.yes, QStringLiteral("예(&Y)")},
      {"No", english.no, korean.no, QStringLiteral("아니요(&N)")},
      {"OK", english.ok, korean.ok, QStringLiteral("확인")},
      {"Look in", english.look_in, korean.look_in, QStringLiteral("다음에서 찾기:")},
      {"File name", english.file_name, korean.file_name, QStringLiteral("파일 이름(&N):")},
      {"Save", english.save, korean.save, QStringLiteral("저장(&S)")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Comparing with the English text as well shows that the installation made the change.
    EXPECT_NE(c.korean, c.english);
    EXPECT_EQ(c.korean, c.expected);
  }
}

// The Windows installation carries the catalogue beside the executable; that
// folder comes before Qt's.
TEST(QtKorean, TheCatalogueBesideTheExecutableComesFirst) {
  // Stands in for the folder of the executable, with copies of Qt's own catalogues in its
  // translations folder.
  const QTemporaryDir exe_dir;
  const QString mine = QDir(exe_dir.path()).absoluteFilePath(QStringLiteral("translations"));
  ASSERT_TRUE(QDir().mkpath(mine));
  const QDir qt(QLibraryInfo::path(QLibraryInfo::TranslationsPath));
  // qt_ko.qm names the catalogues of the modules, which lie beside it.
  for (const QString& name : qt.entryList({QStringLiteral("qt*_ko.qm")}, QDir::Files)) {
    ASSERT_TRUE(QFile::copy(qt.absoluteFilePath(name), QDir(mine).absoluteFilePath(name))) << name.toStdString();
  }
  // Checks the search order by itself, before the installation that uses it.
  EXPECT_EQ(qt_korean::search_dirs(exe_dir.path()).first(), mine);
  QTranslator* translator = qt_korean::install(*QCoreApplication::instance(), exe_dir.path());
  ASSERT_NE(translator, nullptr);
  const auto uninstall = qScopeGuard([translator] {
    QCoreApplication::removeTranslator(translator);
    delete translator;
  });
  // Both folders hold the same texts, so only the path of the loaded file can tell which one was
  // used.
  EXPECT_TRUE(translator->filePath().startsWith(mine)) << translator->filePath().toStdString();
  EXPECT_EQ(read_texts().yes, QStringLiteral("예(&Y)"));
}

}  // namespace
