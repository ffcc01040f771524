// Several clients saving at once, each with its own store on its own thread.
#include "data_fixture.h"

#include <QSet>

#include <thread>

namespace {

class ConcurrentSaves : public DataTest {};

// Calls f(0) to f(n-1), each on a thread of its own, and returns once the last has ended. An
// exception that leaves f would end the whole process through std::terminate, so the callers'
// lambdas catch SpcError and hand its text back.
template <typename F>
void run_parallel(int n, F&& f) {
  std::vector<std::thread> threads;
  for (int i = 0; i < n; ++i) {
    // The index is copied because the loop goes on changing i; f can be captured by reference
    // because the joins below finish before it goes out of scope.
    threads.emplace_back([&f, i] { f(i); });
  }
  for (auto& t : threads) {
    t.join();
  }
}

TEST_P(ConcurrentSaves, GeneratedLotNumbersAreAllDifferent) {
  add_char(1, QStringLiteral("DT"), QStringLiteral("x"));
  constexpr int kClients = 8;
  // Sized in advance so that each thread writes its own element: no two touch the same one and the
  // vector is not reallocated, so no lock is needed.
  std::vector<QString> lots(kClients);
  std::vector<QString> errors(kClients);
  run_parallel(kClients, [&](int i) {
    try {
      lots[static_cast<size_t>(i)] =
          new_store()->save_measurement(1, QStringLiteral("DT"), QStringLiteral("w"), {double(i)}).second;
    } catch (const SpcError& e) {
      errors[static_cast<size_t>(i)] = e.message();
    }
  });
  QSet<QString> distinct;
  for (int i = 0; i < kClients; ++i) {
    EXPECT_TRUE(errors[static_cast<size_t>(i)].isEmpty()) << errors[static_cast<size_t>(i)].toStdString();
    distinct.insert(lots[static_cast<size_t>(i)]);
  }
  // Equal numbers collapse in the set, so two clients drawing the same one would leave 7 here.
  EXPECT_EQ(distinct.size(), kClients);
}

TEST_P(ConcurrentSaves, ReferenceRaceEndsWithOneReference) {
  add_char(2, QStringLiteral("DT"), QStringLiteral("w"), 1.0, -1.0, QStringLiteral("Y"),
           QStringLiteral("Y"));
  std::vector<ReferenceSaveResult> results(2);
  std::vector<QString> errors(2);
  // The clients save 10.0 and 11.0 for the same product. Either may win, so the checks below first
  // work out which one did.
  run_parallel(2, [&](int i) {
    try {
      results[static_cast<size_t>(i)] = new_store()->save_measurement_with_reference(
          2, QStringLiteral("DT"), QStringLiteral("w"), QStringLiteral("P-9"), {10.0 + i},
          QStringLiteral("LOT-%1").arg(i));
    } catch (const SpcError& e) {
      errors[static_cast<size_t>(i)] = e.message();
    }
  });
  ASSERT_TRUE(errors[0].isEmpty()) << errors[0].toStdString();
  ASSERT_TRUE(errors[1].isEmpty()) << errors[1].toStdString();
  EXPECT_NE(results[0].is_first_registration, results[1].is_first_registration);
  const ReferenceSaveResult& second = results[0].is_first_registration ? results[1] : results[0];
  const ReferenceSaveResult& first = results[0].is_first_registration ? results[0] : results[1];
  // If client 0 registers first, the reference is 10.0 and the other's value 1.0; if client 1
  // does, they are 11.0 and -1.0.
  EXPECT_DOUBLE_EQ(second.ref_val, first.raw_mean);
  EXPECT_DOUBLE_EQ(second.rep_val, second.raw_mean - first.raw_mean);
  EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM %1").arg(tables().wref)), 1);
  EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM %1").arg(tables().raw)), 2);
}

TEST_P(ConcurrentSaves, ReferenceRegisteredMeanwhileIsUsed) {
  add_char(3, QStringLiteral("DT"), QStringLiteral("w"), 1.0, -1.0, QStringLiteral("Y"),
           QStringLiteral("Y"));
  // Another client has inserted the reference but not committed yet: the
  // save finds no reference, its insert waits on the unique key and then
  // fails; it must take the other client's value instead.
  DbConnection other = connection();
  other.begin();
  other.exec(QStringLiteral("INSERT INTO %1 (PROD, CHAR_ID, REF_VAL, REG_DT) VALUES ('P-5', 3, 10.0, %2)")
                 .arg(tables().wref, other.dialect().now()));
  ReferenceSaveResult result;
  QString error;
  // result and error belong to the saver until join(); this thread reads them after that.
  std::thread saver([&] {
    try {
      result = store().save_measurement_with_reference(
          3, QStringLiteral("DT"), QStringLiteral("w"), QStringLiteral("P-5"), {10.5},
          QStringLiteral("LOT-X"));
    } catch (const SpcError& e) {
      error = e.message();
    }
  });
  // Gives the saver time to look for the reference and get stuck on its insert. With an earlier
  // commit it could simply find the row, and the path after a failed insert would go untested.
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  other.commit();
  saver.join();
  ASSERT_TRUE(error.isEmpty()) << error.toStdString();
  EXPECT_FALSE(result.is_first_registration);
  EXPECT_DOUBLE_EQ(result.ref_val, 10.0);
  EXPECT_DOUBLE_EQ(result.rep_val, 0.5);
  EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM %1").arg(tables().wref)), 1);
  EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM %1").arg(tables().raw)), 1);
}

SPC_INSTANTIATE_ENGINES(ConcurrentSaves);

}  // namespace
