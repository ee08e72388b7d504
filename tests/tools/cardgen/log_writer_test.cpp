/*
 * Pins the exact text of log sentences and their checksums, the sentence bodies, LogWriter's
 * collected lines, and CardTime stamps and date arithmetic.
 */
#include "log_writer.h"

#include <gtest/gtest.h>

using namespace cardgen;

TEST(LogWriter, ChecksumIsTheXorBetweenDollarAndStar) {
    EXPECT_EQ(log_checksum("S,D,140315093012"), 0x1C);
    EXPECT_EQ(log_sentence("S,D,140315093012"), "$S,D,140315093012*1C");
    // A lone character is its own checksum: 'A' is 0x41.
    EXPECT_EQ(log_sentence("A"), "$A*41");
}

TEST(LogWriter, WrongAndMissingChecksums) {
    const std::string good = log_sentence("E,140315093012,DE");
    const std::string wrong = log_sentence("E,140315093012,DE", Checksum::Wrong);
    EXPECT_EQ(good.substr(0, good.size() - 2), wrong.substr(0, wrong.size() - 2));
    EXPECT_NE(good, wrong);
    EXPECT_EQ(log_sentence("E,140315093012,DE", Checksum::Missing), "$E,140315093012,DE*");
}

TEST(LogWriter, SentenceBodies) {
    const CardTime t{2014, 3, 15, 9, 30, 12};
    // Degrees and decimal minutes: 37 + 33.1234/60 becomes 3733.1234,N, and the negative longitude
    // becomes 12702.5000,W with three degree digits.
    EXPECT_EQ(gps_body(t, 37.0 + 33.1234 / 60.0, -(127.0 + 2.5 / 60.0), 10.0),
              "G,140315093012,8,A,3733.1234,N,12702.5000,W,10.0");
    EXPECT_EQ(gps_body(t, -1.5, 2.25, 0.0, false, 3), "G,140315093012,3,V,0130.0000,S,00215.0000,E,0.0");
    EXPECT_EQ(sensor_body(true, t, -0.98, 0.01, 0.0), "P,140315093012,-251,3,0,-0.980,0.010,0.000");
    EXPECT_EQ(event_body(t, "PM"), "E,140315093012,PM");
    EXPECT_EQ(status_voltage_body(t, 12.4), "S,V,140315093012,12.4");
    EXPECT_EQ(status_text_body('F', "1.0.3", "R20"), "S,F,1.0.3,R20");
}

TEST(LogWriter, CollectsLines) {
    LogWriter log("\n");
    log.add("S,D,140315093012");
    log.add_raw("garbage");
    log.add("S,D,140315093013", Checksum::Missing);
    EXPECT_EQ(log.text(), "$S,D,140315093012*1C\ngarbage$S,D,140315093013*\n");
    EXPECT_EQ(log.sentence_count(), 2u);
}

TEST(CardTime, StampsAndArithmetic) {
    const CardTime t{2016, 2, 28, 23, 59, 30};
    EXPECT_EQ(t.log_stamp(), "160228235930");
    EXPECT_EQ(t.name_stamp(), "20160228_235930");
    // 2016 is a leap year, so 30 seconds after 23:59:30 on 28 February is 29 February, while 2015
    // rolls straight into 1 March.
    EXPECT_EQ(t.plus_seconds(30), (CardTime{2016, 2, 29, 0, 0, 0}));
    EXPECT_EQ((CardTime{2015, 2, 28, 23, 0, 0}).plus_seconds(3600), (CardTime{2015, 3, 1, 0, 0, 0}));
    EXPECT_EQ(CardTime::from_serial(0), (CardTime{2000, 1, 1, 0, 0, 0}));
}
