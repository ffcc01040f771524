// Cold start of the client to its login window against a bare Qt Widgets
// window, both started the same way: a new process each time, the same
// platform plugin and environment, and the same preloaded hook that ends the
// process once its first window is painted (first_window_exit.cpp). The
// client runs on a SQLite database with test mode off; it shows a small
// "connecting" window while it probes the database, and the clock stops at
// the painted login window after it. Also the resident memory of both,
// idle a second after that paint. Usage: spc_startup_bench [--client PATH]
#include "pair_bench.h"
#include "support/temp_database.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace {

// Runs the program to its end; throws when it cannot start or fails.
void run_program(const std::string& program, const std::vector<std::string>& env) {
  std::vector<char*> envp;
  for (const std::string& e : env) {
    envp.push_back(const_cast<char*>(e.c_str()));
  }
  envp.push_back(nullptr);
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, envp.data()) != 0) {
    throw std::runtime_error("cannot start " + program);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error(program + " did not end cleanly (status " + std::to_string(status) + ")");
  }
}

// Resident memory (MB) of program idle after its first window, read by the
// hook into a file.
double idle_mb(const std::string& program, std::vector<std::string> env, const QString& file) {
  QFile::remove(file);
  env.push_back("SPC_IDLE_RSS_FILE=" + file.toStdString());
  run_program(program, env);
  QFile f(file);
  bool ok = false;
  const double kb = f.open(QIODevice::ReadOnly) ? f.readAll().trimmed().toDouble(&ok) : 0;
  if (!ok || kb <= 0) {
    throw std::runtime_error(program + " reported no resident memory");
  }
  return kb / 1024.0;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QString here = QCoreApplication::applicationDirPath();
  QString client = QDir(here).absoluteFilePath(QStringLiteral("../bin/spc-client"));
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--client") == 0) {
      client = QString::fromLocal8Bit(argv[i + 1]);
    }
  }
  const QString bare = here + QStringLiteral("/spc_bare_window");
  const QString hook = here + QStringLiteral("/libspc_first_window_exit.so");
  for (const QString& f : {client, bare, hook}) {
    if (!QFileInfo::exists(f)) {
      std::fprintf(stderr, "missing %s\n", qPrintable(f));
      return 1;
    }
  }

  const auto db = TempDatabase::create(Engine::Sqlite);
  QTemporaryDir config;
  QFile ini(config.filePath(QStringLiteral("config.ini")));
  if (!ini.open(QIODevice::WriteOnly)) {
    return 1;
  }
  ini.write(QStringLiteral("[DATABASE]\nengine = sqlite\npath = %1\n[MODE]\ntest_mode = false\n")
                .arg(db->db().path)
                .toUtf8());
  ini.close();

  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string v(*e);
    if (v.rfind("QT_QPA_PLATFORM=", 0) != 0 && v.rfind("LD_PRELOAD=", 0) != 0 &&
        v.rfind("SPC_CONFIG_DIR=", 0) != 0) {
      env.push_back(v);
    }
  }
  env.push_back("QT_QPA_PLATFORM=offscreen");
  env.push_back("LD_PRELOAD=" + hook.toStdString());
  env.push_back("SPC_CONFIG_DIR=" + config.path().toStdString());
  env.push_back("XDG_RUNTIME_DIR=" + config.path().toStdString());

  const std::string client_bin = client.toStdString();
  std::vector<std::string> client_env = env;
  client_env.push_back("SPC_FIRST_WINDOW_CLASS=LoginWindow");
  {
    // The window timed must be the login window, not a message box.
    const QString seen = config.filePath(QStringLiteral("first-window"));
    std::vector<std::string> check = client_env;
    check.push_back("SPC_FIRST_WINDOW_FILE=" + seen.toStdString());
    try {
      run_program(client_bin, check);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "start-up benchmark: %s\n", e.what());
      return 1;
    }
    QFile f(seen);
    const QByteArray windows = f.open(QIODevice::ReadOnly) ? f.readAll().trimmed() : QByteArray();
    if (windows != "LoginWindow") {
      std::fprintf(stderr, "start-up benchmark: the client showed [%s], not the login window\n",
                   windows.constData());
      return 1;
    }
  }
  const std::string bare_bin = bare.toStdString();
  pair_bench::Limits limits;
  limits.warmup = 2;
  limits.min_rounds = 15;
  limits.max_rounds = 60;
  limits.budget_s = 10;
  try {
    const pair_bench::Result r =
        pair_bench::run({[&] { run_program(client_bin, client_env); }, {}},
                        {[&] { run_program(bare_bin, env); }, {}}, limits);
    pair_bench::print_pair("cold_start", "cold start to the login window / bare Qt window", r, "<= 2");

    // Memory is steady from run to run: a few interleaved pairs suffice.
    const QString rss_file = config.filePath(QStringLiteral("rss"));
    std::vector<double> as, bs, ratios;
    for (int i = 0; i < 5; ++i) {
      as.push_back(idle_mb(client_bin, client_env, rss_file));
      bs.push_back(idle_mb(bare_bin, env, rss_file));
      ratios.push_back(as.back() / bs.back());
    }
    char a[32], b[32], ratio[64];
    std::snprintf(a, sizeof a, "%.1f MB", pair_bench::median(as));
    std::snprintf(b, sizeof b, "%.1f MB", pair_bench::median(bs));
    std::snprintf(ratio, sizeof ratio, "%.2f (%zu pairs)", pair_bench::median(ratios), ratios.size());
    pair_bench::print_row("idle_memory", "resident memory idle at the login window / bare Qt window", a, b,
                          ratio, "<= 1.5");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "start-up benchmark: %s\n", e.what());
    return 1;
  }
  return 0;
}
