// main() of every test program: a QApplication (offscreen under CTest) so
// that widgets, timers, queued signals and SQL drivers all work.
#include <QApplication>

#include <gtest/gtest.h>
#ifndef SPC_TEST_WITHOUT_CURL
#include <curl/curl.h>
#endif

int main(int argc, char** argv) {
#ifndef SPC_TEST_WITHOUT_CURL
  curl_global_init(CURL_GLOBAL_DEFAULT);
#endif
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  const int rc = RUN_ALL_TESTS();
#ifndef SPC_TEST_WITHOUT_CURL
  curl_global_cleanup();
#endif
  return rc;
}
