/*
 * Runs the data store against a real database on each configured engine and compares its answers
 * with the rows found in the tables. A test adds characteristics, saves or deletes samples through
 * store(), then reads back through the store or by SQL on a connection of its own. A sample is a
 * group row plus a raw row that carries its GROUP_ID, so many tests count both tables to show that
 * a refused or failed save left neither behind. Characteristics have to be added before samples
 * are saved to them, and failures are provoked with fail_inserts, which makes chosen inserts raise
 * an error.
 */
#include "store/data_logic.h"
#include "data_fixture.h"

#include <QDate>

#include <vector>

namespace {

using namespace data_logic;

// Several groups own a characteristic of this name, and saving to all groups finds them by it.
const QString kJitter = QStringLiteral("[4공정] 네트워크 응답 변동성 (Jitter)");

// The date as it stands inside generated lot numbers, without the separators that today() has.
QString today_compact() { return QDate::currentDate().toString(QStringLiteral("yyyyMMdd")); }

// groups() and raws() are compared together: after a refused or rolled back save neither may have
// grown.
class DataDirect : public DataTest {
 protected:
  int groups() { return scalar(QStringLiteral("SELECT COUNT(*) FROM %1").arg(tables().group)); }
  int raws() { return scalar(QStringLiteral("SELECT COUNT(*) FROM %1").arg(tables().raw)); }

  // Stores today's samples of a characteristic straight into the tables, as
  // another station would, one per lot number (null: none).
  void add_samples(int char_id, const QString& group, const std::vector<QVariant>& lots) {
    DbConnection c = connection();
    // All samples are stored in one transaction and become visible to the store's connection at
    // the commit.
    Transaction tx(c);
    for (const QVariant& lot : lots) {
      // Engines hand back a generated id in different ways, so the dialect both shapes the insert
      // and reads the id. An invalid variant is bound as a null string, which gives the NULL a
      // type.
      QSqlQuery q = c.exec(c.dialect().insert_returning_identity(
                               QStringLiteral("INSERT INTO %1 (MEASURE_DATE, MEASURE_DT, PRD_GRP_1, LOT_NO) "
                                              "VALUES (?, %2, ?, ?)")
                                   .arg(tables().group, c.dialect().now()),
                               QStringLiteral("GROUP_ID")),
                           {today(), group, lot.isValid() ? lot : QVariant(QMetaType::fromType<QString>())});
      const qint64 id = c.dialect().read_identity(q);
      // The raw row needs the id just read. Writing both rows here bypasses the store, so its lot
      // counter knows nothing of them.
      c.exec(QStringLiteral("INSERT INTO %1 (GROUP_ID, CHAR_ID, MEASURE_DATE, MEASURE_DT, REP_VAL) "
                            "VALUES (?, ?, ?, %2, 1)")
                 .arg(tables().raw, c.dialect().now()),
             {id, char_id, today()});
    }
    tx.commit();
  }
};

TEST_P(DataDirect, CharacteristicMasterWithDefaults) {
  add_char(20, QStringLiteral("DT"), QStringLiteral("품질 B"), 1.0, std::nullopt, QStringLiteral("Y"),
           QVariant(), QVariant(), QVariant(), QStringLiteral("QUALITY"));
  add_char(11, QStringLiteral("DT"), QStringLiteral("공정 A"), 5.0, 1.0, QStringLiteral("Y"),
           QStringLiteral("Y"), 5, QStringLiteral("AUTO"));
  // This inactive characteristic and the one of group AIO below must both be left out, which
  // leaves two of the four.
  add_char(10, QStringLiteral("DT"), QStringLiteral("꺼진 특성"), 5.0, 1.0, QStringLiteral("N"));
  add_char(30, QStringLiteral("AIO"), QStringLiteral("다른 그룹"));

  const auto chars = store().load_char_master(QStringLiteral("DT"));
  ASSERT_EQ(chars.size(), 2);
  EXPECT_EQ(chars[0].char_id, 11) << "PROCESS before QUALITY";
  EXPECT_EQ(chars[0].sample_size, 5);
  EXPECT_TRUE(chars[0].use_weight_ref);
  EXPECT_EQ(chars[0].usl, 5.0);
  EXPECT_EQ(chars[1].char_id, 20);
  EXPECT_EQ(chars[1].char_type, QStringLiteral("QUALITY"));
  EXPECT_EQ(chars[1].sample_size, 1) << "null sample size reads as 1";
  // No collect type was given for this one, so MANUAL is the value read in its place.
  EXPECT_EQ(chars[1].collect_type, QStringLiteral("MANUAL"));
  EXPECT_FALSE(chars[1].use_weight_ref);
  EXPECT_FALSE(chars[1].lsl.has_value());
  EXPECT_EQ(chars[1].unit, QStringLiteral("mm"));
}

TEST_P(DataDirect, SavingGeneratesLotNumbersAndStoresTenValues) {
  add_char(101, QStringLiteral("DT"), QStringLiteral("토크"), 12.0, 8.0);
  QVariantList ten;
  for (int i = 1; i <= 10; ++i) {
    ten.append(double(i));
  }
  // The mean of 1 to 10 is 55 / 10 = 5.5.
  auto [rep, lot] = store().save_measurement(101, QStringLiteral(" DT "), QStringLiteral("op01"), ten);
  EXPECT_DOUBLE_EQ(rep, 5.5);
  EXPECT_EQ(lot, QStringLiteral("DT-%1-01").arg(today_compact())) << "prefix trimmed";

  // The empty string is skipped as a value that was not measured; it neither fails the save nor
  // counts as zero.
  std::tie(rep, lot) = store().save_measurement(101, QStringLiteral(" DT "), QStringLiteral("op01"),
                                        {10.0, QString(), 10.5});
  EXPECT_EQ(lot, QStringLiteral("DT-%1-02").arg(today_compact()));
  // A typed lot number does not use up a generated one: 02 came before it and 03 comes after.
  std::tie(rep, lot) = store().save_measurement(101, QStringLiteral("DT"), QStringLiteral("op01"), {1.0},
                                        QStringLiteral("  LOT  7 "), QStringLiteral("메모"));
  EXPECT_EQ(lot, QStringLiteral("  LOT  7 ")) << "a given lot number is stored as typed";
  std::tie(rep, lot) = store().save_measurement(101, QStringLiteral("DT\t"), QStringLiteral("op01"), {1.0});
  EXPECT_EQ(lot, QStringLiteral("DT-%1-03").arg(today_compact()))
      << "the group is stored and counted trimmed: \"DT \" and \"DT\" never share a lot number";
  // The four saves used three spellings of the group, and all are found under the trimmed one.
  EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE PRD_GRP_1 = 'DT'").arg(tables().group)), 4);

  DbConnection c = connection();
  // Rows come in the order of saving, so the first is the sample of ten values and the second the
  // one with a gap.
  QSqlQuery q = c.exec(QStringLiteral("SELECT r.VAL_1, r.VAL_10, r.USL, r.LSL, r.TARGET_VAL, r.REP_VAL, "
                                      "g.WORKER_ID, g.PROD, g.MEASURE_DATE FROM %1 r JOIN %2 g ON "
                                      "g.GROUP_ID = r.GROUP_ID ORDER BY r.GROUP_ID")
                           .arg(tables().raw, tables().group));
  ASSERT_TRUE(q.next());
  EXPECT_DOUBLE_EQ(q.value(0).toDouble(), 1.0);
  EXPECT_DOUBLE_EQ(q.value(1).toDouble(), 10.0) << "all ten values are stored";
  // The limits of the characteristic are stored with the raw row, next to the values they applied
  // to.
  EXPECT_DOUBLE_EQ(q.value(2).toDouble(), 12.0);
  EXPECT_DOUBLE_EQ(q.value(3).toDouble(), 8.0);
  EXPECT_TRUE(q.value(4).isNull());
  EXPECT_DOUBLE_EQ(q.value(5).toDouble(), 5.5);
  EXPECT_EQ(q.value(6).toString(), QStringLiteral("op01"));
  EXPECT_TRUE(q.value(7).isNull());
  EXPECT_EQ(q.value(8).toString(), today());
  ASSERT_TRUE(q.next());
  // The second sample has fewer than ten values, so its last column is NULL.
  EXPECT_TRUE(q.value(1).isNull());
}

TEST_P(DataDirect, LotNumberPast99) {
  add_char(5, QStringLiteral("NPC"), QStringLiteral("x"));
  // Makes 99 invalid variants, that is 99 samples without a lot number. The next number comes from
  // the count alone, and two digits are a minimum width, so 100 is written in full.
  add_samples(5, QStringLiteral("NPC"), std::vector<QVariant>(99));
  EXPECT_EQ(store().save_measurement(5, QStringLiteral("NPC"), QStringLiteral("w"), {1.0}).second,
            QStringLiteral("NPC-%1-100").arg(today_compact()));
}

// A deleted sample's number is never drawn again, a number that a station
// still counting took is skipped, and the day's first draw starts past the
// day's count and past the highest number stored, with or without the
// counter table.
TEST_P(DataDirect, LotNumbersAreNeverDrawnTwice) {
  add_char(7, QStringLiteral("DT"), QStringLiteral("x"));
  // Pads to two digits with zeros: 6 becomes 06 and 10 stays 10.
  const auto lot = [](int n) { return QStringLiteral("DT-%1-%2").arg(today_compact()).arg(n, 2, 10, QLatin1Char('0')); };
  const auto draw = [this] { return store().save_measurement(7, QStringLiteral("DT"), QStringLiteral("w"), {1.0}).second; };

  // Stored before the counter existed: a typed lot, 01 and 05 (its 02..04 deleted).
  add_samples(7, QStringLiteral("DT"), {QStringLiteral("L-7"), lot(1), lot(5)});
  // Three samples are stored and the highest number is 5, so the draw gives max(3, 5) + 1 = 6.
  EXPECT_EQ(draw(), lot(6)) << "past the highest stored number, not the count (3)";
  EXPECT_EQ(draw(), lot(7));
  // The two deletions remove the oldest samples and bring the count from five down to three, while
  // the last number drawn stays 7.
  store().delete_cycle_record(7, QStringLiteral("DT"), 0);
  store().delete_cycle_record(7, QStringLiteral("DT"), 0);
  EXPECT_EQ(draw(), lot(8)) << "deletions lower the count, not the numbers";
  // The counter stands at 8 and would give 09 next, but that number is now stored, so the draw
  // goes on to 10.
  add_samples(7, QStringLiteral("DT"), {lot(9)});  // a station that counts
  EXPECT_EQ(draw(), lot(10));

  add_char(8, QStringLiteral("DT"), QStringLiteral("y"));
  add_samples(8, QStringLiteral("DT"), {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
  // Numbers run per characteristic: number 10 drawn for characteristic 7 of the same group plays
  // no part. The three typed lots hold no generated number, so the count decides: 3 + 1 = 4.
  EXPECT_EQ(store().save_measurement(8, QStringLiteral("DT"), QStringLiteral("w"), {1.0}).second, lot(4))
      << "past the day's count when no number was drawn";

  {
    // The inner scope ends this connection before the store draws again.
    DbConnection c = connection();
    c.exec(QStringLiteral("DROP TABLE %1").arg(tables().lot_counter));
  }
  store().delete_cycle_record(7, QStringLiteral("DT"), 0);
  // Five samples are left and the highest number among them is 10, so reading the day gives 11.
  EXPECT_EQ(draw(), lot(11)) << "without the counter the day is read at every draw";
}

TEST_P(DataDirect, NothingValidIsRefusedBeforeTheDatabase) {
  try {
    // Characteristic 1 was never added, yet the message is about the values: they are checked
    // first.
    store().save_measurement(1, QStringLiteral("DT"), QStringLiteral("w"), {QString(), QVariant()});
    FAIL();
  } catch (const SpcError& e) {
    EXPECT_EQ(e.message(), QStringLiteral("유효한 측정값이 없습니다."));
  }
  EXPECT_EQ(groups(), 0);
}

// Finite values whose mean or whose difference from the reference
// overflows: refused before anything is written, by every saving service.
TEST_P(DataDirect, RepresentativeValueThatIsNotFiniteIsRefused) {
  add_char(1, QStringLiteral("DT"), QStringLiteral("x"));
  add_char(2, QStringLiteral("DT"), QStringLiteral("w"), 0.5, -0.5, QStringLiteral("Y"), QStringLiteral("Y"));
  // The first save for a product registers its mean as the reference, so P-1 gets 9e11, which is
  // still within the allowed range.
  store().save_measurement_with_reference(2, QStringLiteral("DT"), QStringLiteral("w"), QStringLiteral("P-1"),
                                          {9e11});
  const int wrefs_before = scalar(QStringLiteral("SELECT COUNT(*) FROM %1").arg(tables().wref));
  // Values that would overflow the mean or the difference are refused
  // one by one, before the mean is taken.
  const QString refusal = QStringLiteral("허용 범위(-1e+12 ~ 1e+12)를 벗어났습니다.");
  DataStore& st = store();
  // Kept as a list so that one loop can demand the same refusal from each save; SCOPED_TRACE names
  // the failing one by its index.
  const std::function<void()> saves[] = {
      [&] { st.save_measurement(1, QStringLiteral("DT"), QStringLiteral("w"), {1e308, 1e308}); },
      [&] {
        // A number given as text has to pass the same range check as a plain one.
        st.save_measurement(1, QStringLiteral("DT"), QStringLiteral("w"),
                            {-1e308, QStringLiteral("-1e308"), -1e308});
      },
      [&] { st.save_measurement_all_groups(QStringLiteral("x"), QStringLiteral("w"), {1e308, 1e308}); },
      [&] {
        // P-2 has no reference yet, so an accepted save would also have registered one. The count
        // of references at the end would show it.
        st.save_measurement_with_reference(2, QStringLiteral("DT"), QStringLiteral("w"), QStringLiteral("P-2"),
                                           {1e308, 1e308});
      },
      // A finite mean whose difference from the reference overflows.
      [&] {
        st.save_measurement_with_reference(2, QStringLiteral("DT"), QStringLiteral("w"), QStringLiteral("P-1"),
                                           {-1e308});
      },
  };
  for (size_t i = 0; i < std::size(saves); ++i) {
    SCOPED_TRACE(i);
    try {
      saves[i]();
      // Records the failure without ending the test, so the remaining saves are still tried.
      ADD_FAILURE() << "stored";
    } catch (const SpcError& e) {
      // Only the end of the message is compared, since its beginning is not the same fixed text
      // for this check.
      EXPECT_TRUE(e.message().endsWith(refusal)) << e.message().toStdString();
    }
  }
  EXPECT_EQ(groups(), 1);  // the reference sample only
  EXPECT_EQ(raws(), 1);
  EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM %1").arg(tables().wref)), wrefs_before);
}

TEST_P(DataDirect, FailedRawInsertLeavesNeitherRow) {
  add_char(1, QStringLiteral("DT"), QStringLiteral("x"));
  // The raw insert needs the id of the group row, so the group row is already written when this
  // trigger fires. Zero rows in both tables therefore prove a rollback.
  fail_inserts(tables().raw, QStringLiteral("NEW.CHAR_ID = 1"));
  EXPECT_THROW(store().save_measurement(1, QStringLiteral("DT"), QStringLiteral("w"), {1.0}), DbError);
  EXPECT_EQ(groups(), 0);
  EXPECT_EQ(raws(), 0);
}

TEST_P(DataDirect, HistoryIsTheTenNewestWithTiesByInsertOrder) {
  add_char(7, QStringLiteral("DT"), QStringLiteral("x"));
  for (int i = 1; i <= 12; ++i) {
    store().save_measurement(7, QStringLiteral("DT"), QStringLiteral("w"), {double(i)},
                     QStringLiteral("L%1").arg(i));
  }
  {
    // Samples stored within one clock tick: the insert order decides.
    DbConnection c = connection();
    // Both places marked %1 take the same table name. Afterwards all twelve samples share one
    // time, and the time alone can no longer order them.
    c.exec(QStringLiteral("UPDATE %1 SET MEASURE_DT = (SELECT MIN(MEASURE_DT) FROM %1)")
               .arg(tables().group));
  }
  const auto hist = store().load_today_records(7);
  // Twelve samples are stored and ten are returned, newest first: L12 down to L3.
  ASSERT_EQ(hist.size(), 10);
  EXPECT_EQ(hist[0].lot_no, QStringLiteral("L12"));
  EXPECT_EQ(hist[9].lot_no, QStringLiteral("L3"));
  EXPECT_EQ(hist[0].rep_val, 12.0);
  EXPECT_EQ(hist[0].vals[0], 12.0);
  EXPECT_FALSE(hist[0].vals[1].has_value());
  // Sixteen characters are the date (10), a space and hours and minutes (5), without seconds.
  EXPECT_EQ(hist[0].meas_dt.size(), 16);
  EXPECT_TRUE(hist[0].meas_dt.startsWith(today() + QLatin1Char(' '))) << hist[0].meas_dt.toStdString();

  // Cycles run the other way: the five oldest of the day, in the order they were saved. An index
  // passed to delete_cycle_record counts in this order.
  const auto cycles = store().load_today_cycles(7);
  ASSERT_EQ(cycles.size(), 5);
  EXPECT_EQ(cycles[0].lot_no, QStringLiteral("L1"));
  EXPECT_EQ(cycles[4].lot_no, QStringLiteral("L5"));
}

TEST_P(DataDirect, CyclesByPositionAfterADeletion) {
  add_char(8, QStringLiteral("DT"), QStringLiteral("x"));
  for (const char* lot : {"C0", "C1", "C2"}) {
    store().save_measurement(8, QStringLiteral("DT"), QStringLiteral("w"), {1.0, 2.0}, QString::fromUtf8(lot));
  }
  // No such cycle: refused, nothing deleted.
  for (int index : {3, 999, -1}) {
    try {
      store().delete_cycle_record(8, QStringLiteral("DT"), index);
      ADD_FAILURE() << "deleting cycle " << index << " answered ok";
    } catch (const SpcError& e) {
      EXPECT_EQ(e.message(), QStringLiteral("오늘 저장된 %1차 측정값이 없어 삭제할 수 없습니다.").arg(index + 1));
    }
  }
  EXPECT_EQ(store().load_today_cycles(8).size(), 3);

  // Deleting C1 closes the gap: C2 moves from position 2 to 1, and C3 is added behind it. An index
  // read before a deletion may thus name another sample after it.
  store().delete_cycle_record(8, QStringLiteral("DT"), 1);
  store().save_measurement(8, QStringLiteral("DT"), QStringLiteral("w"), {3.0}, QStringLiteral("C3"));
  const auto cycles = store().load_today_cycles(8);
  ASSERT_EQ(cycles.size(), 3);
  EXPECT_EQ(cycles[0].lot_no, QStringLiteral("C0"));
  EXPECT_EQ(cycles[1].lot_no, QStringLiteral("C2"));
  EXPECT_EQ(cycles[2].lot_no, QStringLiteral("C3"));
  EXPECT_EQ(groups(), 3);
  EXPECT_EQ(raws(), 3);
}

// A text longer than its column is refused before anything is written, on
// every engine (SQLite would store it whole, PostgreSQL raise an error).
TEST_P(DataDirect, TextsLongerThanTheirColumnsAreRefusedByName) {
  add_char(8, QStringLiteral("DT"), QStringLiteral("x"));
  // One input per case is too long or exactly at its limit; expected holds the whole message, with
  // the allowed and the given length.
  struct Case {
    const char* name;
    QString worker, lot, memo;
    QString expected;  // empty: stored
  };
  const QString w = QStringLiteral("w");
  // Widths count characters, not bytes: U+AC00 takes three bytes in UTF-8, yet 500 of them fit a
  // memo of 500.
  const Case cases[] = {
      {"memo at its width", w, QString(), QString(500, QChar(0xAC00)), QString()},
      {"memo one over", w, QString(), QString(501, QChar(0xAC00)),
       QStringLiteral("비고(memo)은(는) 500자를 넘을 수 없습니다 (입력 501자).")},
      {"worker id", QString(51, QLatin1Char('w')), QString(), QString(),
       QStringLiteral("작업자 ID(worker_id)은(는) 50자를 넘을 수 없습니다 (입력 51자).")},
      {"lot number", w, QString(101, QLatin1Char('L')), QString(),
       QStringLiteral("LOT_NO(lot_no)은(는) 100자를 넘을 수 없습니다 (입력 101자).")},
  };
  int stored = 0;
  for (const Case& c : cases) {
    try {
      store().save_measurement(8, QStringLiteral("DT"), c.worker, {1.0}, c.lot, c.memo);
      EXPECT_TRUE(c.expected.isEmpty()) << c.name << ": stored";
      ++stored;
    } catch (const SpcError& e) {
      EXPECT_EQ(e.message(), c.expected) << c.name;
    }
    // Checked after every case, so a row written before a refusal is blamed on the case that
    // caused it.
    EXPECT_EQ(raws(), stored) << c.name;
  }
  // Registration reports the same kind of refusal through its returned pair, where saving a
  // measurement throws.
  const auto user = store().register_user(QString(51, QLatin1Char('u')), QStringLiteral("김"), QStringLiteral("pw"),
                                          QStringLiteral("DT"), QStringLiteral("N"));
  EXPECT_FALSE(user.first);
  EXPECT_EQ(user.second, QStringLiteral("아이디(user_id)은(는) 50자를 넘을 수 없습니다 (입력 51자)."));
  const auto name = store().register_user(QStringLiteral("op09"), QString(101, QChar(0xAC00)), QStringLiteral("pw"),
                                          QStringLiteral("DT"), QStringLiteral("N"));
  EXPECT_FALSE(name.first);
  EXPECT_TRUE(name.second.startsWith(QStringLiteral("성명(user_name)"))) << name.second.toStdString();
}

// Saved to every group, each group's sample is judged against its own
// characteristic's limits and gets its own event.
TEST_P(DataDirect, AllGroupSaveJudgesEachGroupOnItsOwnLimits) {
  add_char(1, QStringLiteral("G1"), kJitter, 10.0, 0.0);
  add_char(2, QStringLiteral("G2"), kJitter, 5.0, 0.0);
  // The mean of 6.0 and 7.0 is 6.5, which is within 0 to 10 for G1 but above the upper limit 5 of
  // G2.
  const auto saved = store().save_measurement_all_groups(kJitter, QStringLiteral("w"), {6.0, 7.0});
  ASSERT_EQ(saved.size(), 2);
  // Verdicts are looked up by characteristic id, and both stay available after the one call.
  ASSERT_TRUE(store().group_verdict(1).has_value());
  ASSERT_TRUE(store().group_verdict(2).has_value());
  EXPECT_FALSE(store().group_verdict(1)->out_of_spec());
  EXPECT_TRUE(store().group_verdict(2)->rep_over);
  EXPECT_GT(store().group_verdict(2)->event_id, 0);
  EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE CHAR_ID = 2").arg(tables().ooc_event)), 1);
  // With one event for characteristic 2 and one in total, G1 cannot have got any.
  EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM %1").arg(tables().ooc_event)), 1);
}

// Every group is stored in a transaction of its own. A failure therefore keeps the groups already
// done and ends the loop, unlike a single save, which is all or nothing.
TEST_P(DataDirect, AllGroupSaveStopsAtTheFailingGroup) {
  add_char(1, QStringLiteral("G1"), kJitter);
  add_char(2, QStringLiteral("G2"), kJitter);
  add_char(3, QStringLiteral("G3"), kJitter);
  add_char(4, QStringLiteral("G4"), kJitter);
  add_char(5, QStringLiteral("G5"), kJitter, 1.0, 0.0, QStringLiteral("N"));  // inactive

  const auto pairs = store().find_all_char_ids_by_name(kJitter);
  ASSERT_EQ(pairs.size(), 4);
  EXPECT_EQ(pairs[0].prd_grp_1, QStringLiteral("G1"));

  const auto ok = store().save_measurement_all_groups(kJitter, QStringLiteral("w"), {0.5, 0.7});
  ASSERT_EQ(ok.size(), 4);
  EXPECT_DOUBLE_EQ(ok[0].rep_val, 0.6);
  EXPECT_EQ(ok[3].prd_grp_1, QStringLiteral("G4"));
  EXPECT_EQ(ok[3].lot_no, QStringLiteral("G4-%1-01").arg(today_compact()));

  // The trigger stops the group insert of G3 alone; G1 and G2 come before it and G4 after.
  fail_inserts(tables().group, QStringLiteral("NEW.PRD_GRP_1 = 'G3'"));
  EXPECT_THROW(store().save_measurement_all_groups(kJitter, QStringLiteral("w"), {0.5}), DbError);
  const QString per_group = QStringLiteral("SELECT COUNT(*) FROM %1 WHERE PRD_GRP_1 = ?")
                                .arg(tables().group);
  // The first call gave every group one sample. The second added one to G1 and G2, then failed.
  EXPECT_EQ(scalar(per_group, {QStringLiteral("G1")}), 2);
  EXPECT_EQ(scalar(per_group, {QStringLiteral("G2")}), 2);
  EXPECT_EQ(scalar(per_group, {QStringLiteral("G3")}), 1);
  EXPECT_EQ(scalar(per_group, {QStringLiteral("G4")}), 1) << "not attempted after the failure";

  try {
    store().save_measurement_all_groups(QStringLiteral("없는 특성"), QStringLiteral("w"), {1.0});
    FAIL();
  } catch (const SpcError& e) {
    EXPECT_EQ(e.message(), QStringLiteral("CHAR_NAME '없는 특성' 에 해당하는 특성이 없습니다."));
  }
  // A name that belongs to an inactive characteristic alone is refused like a name that does not
  // exist.
  add_char(9, QStringLiteral("G9"), QStringLiteral("꺼짐"), 1.0, 0.0, QStringLiteral("N"));
  EXPECT_THROW(store().save_measurement_all_groups(QStringLiteral("꺼짐"), QStringLiteral("w"), {1.0}),
               SpcError);
}

TEST_P(DataDirect, WeightReference) {
  add_char(106, QStringLiteral("DT"), QStringLiteral("중량"), 0.5, -0.5, QStringLiteral("Y"),
           QStringLiteral("Y"));
  EXPECT_FALSE(store().fetch_reference(QStringLiteral("P-1"), 106).has_value());

  // With no reference stored yet, the mean 300.75 / 3 = 100.25 becomes the reference and the
  // sample's own value is 100.25 - 100.25 = 0. The product number is trimmed, so the lookup by P-1
  // finds it.
  ReferenceSaveResult r = store().save_measurement_with_reference(
      106, QStringLiteral("DT"), QStringLiteral("op01"), QStringLiteral(" P-1 "),
      {100.0, 100.5, 100.25});
  EXPECT_TRUE(r.is_first_registration);
  EXPECT_DOUBLE_EQ(r.rep_val, 0.0);
  EXPECT_DOUBLE_EQ(r.raw_mean, 100.25);
  EXPECT_DOUBLE_EQ(r.ref_val, 100.25);
  EXPECT_EQ(r.lot_no, QStringLiteral("DT-%1-01").arg(today_compact()));
  EXPECT_EQ(store().fetch_reference(QStringLiteral("P-1"), 106), 100.25);

  // From the second save on, the stored value is the difference from the reference: 100.5 - 100.25
  // = 0.25.
  r = store().save_measurement_with_reference(106, QStringLiteral("DT"), QStringLiteral("op02"),
                                      QStringLiteral("P-1"), {100.5});
  EXPECT_FALSE(r.is_first_registration);
  EXPECT_DOUBLE_EQ(r.rep_val, 0.25);
  EXPECT_DOUBLE_EQ(r.ref_val, 100.25);
  EXPECT_EQ(store().load_today_records(106)[0].rep_val, 0.25);
  // The row still carries the first lot and op01 after the save by op02, so a later sample does
  // not replace the reference.
  EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE PROD = 'P-1' AND FIRST_LOT = ? AND "
                                  "REG_USER = 'op01'")
                       .arg(tables().wref),
                   {QStringLiteral("DT-%1-01").arg(today_compact())}),
            1);

  // A product number of blanks counts as none, just like an absent one.
  for (const std::optional<QString>& prod : {std::optional<QString>(QStringLiteral("   ")),
                                             std::optional<QString>()}) {
    try {
      store().save_measurement_with_reference(106, QStringLiteral("DT"), QStringLiteral("w"), prod, {1.0});
      FAIL();
    } catch (const SpcError& e) {
      EXPECT_EQ(e.message(), QStringLiteral("이 특성은 제품품번(PROD)이 필수입니다."));
    }
  }

  // A failure after the reference insert keeps neither the reference nor the sample.
  fail_inserts(tables().raw, QStringLiteral("NEW.CHAR_ID = 106"));
  EXPECT_THROW(store().save_measurement_with_reference(106, QStringLiteral("DT"), QStringLiteral("w"),
                                               QStringLiteral("P-2"), {5.0}),
               DbError);
  // A reference left behind here would become the base for later samples of P-2 although its own
  // sample was never stored.
  EXPECT_FALSE(store().fetch_reference(QStringLiteral("P-2"), 106).has_value());
  EXPECT_EQ(groups(), 2);
}

// Every test above runs once for each engine instantiated here, so expectations have to hold on
// all of them.
SPC_INSTANTIATE_ENGINES(DataDirect);

}  // namespace
