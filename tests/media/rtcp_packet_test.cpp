// RTCP as the engine writes and reads it: reports, descriptions and BYE built
// and read back; damaged compounds refused for the right reason; the seeds;
// RTP and RTCP told apart on one port; round trips from LSR/DLSR, loss of a
// report block and the report interval, each on a table of cases.
#include "media/engine/rtcp_packet.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <cmath>

using namespace media;

Q_DECLARE_METATYPE(media::RtcpError)
Q_DECLARE_METATYPE(media::MuxedKind)
Q_DECLARE_METATYPE(media::RoundTripError)

namespace {

using Bytes = std::vector<uint8_t>;

// The fields run from the reported source through loss, sequence and jitter to LSR and DLSR. A
// cumulative loss of -5 tests whether the sign comes back through the 24-bit two's-complement
// field.
const ReportBlock kBlockA{0x11223344, 25, -5, 0x0001'0010, 160, 0xabcd0000, 0x00018000};
// Every field is at its ceiling: fraction 255, cumulative loss 0x7fffff (the largest positive
// 24-bit value) and full 32-bit words. Zero LSR and DLSR mean no sender report was heard.
const ReportBlock kBlockB{0x55667788, 255, 0x7fffff, 0xffff'ffff, 0xffffffff, 0, 0};
const SenderInfo kSender{0xe1234567'89abcdefULL, 123456, 900, 144000};

// A sender report with two blocks, the CNAME and a BYE: what a call's last report looks like.
Bytes FullCompound() {
  Bytes out;
  const ReportBlock blocks[] = {kBlockA, kBlockB};
  // The SR goes first because a compound must open with a report. Sender info plus two 24-octet
  // blocks puts the SDES at offset 4 + 4 + 20 + 48 = 76, which malformed_data relies on.
  AppendSenderReport(0xdeadbeef, kSender, blocks, &out);
  AppendSourceDescription(0xdeadbeef, "tester@127.0.0.1", &out);
  const uint32_t leaving[] = {0xdeadbeef};
  AppendBye(leaving, "call ended", &out);
  return out;
}

Bytes ReceiverReportOnly(size_t count) {
  Bytes out;
  std::vector<ReportBlock> blocks(count, kBlockA);
  AppendReceiverReport(0x01020304, blocks, &out);
  return out;
}

Bytes With(Bytes bytes, size_t at, uint8_t value) {
  bytes.at(at) = value;
  return bytes;
}

Bytes Joined(Bytes first, const Bytes& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

// A packet of `type` with `count` in its first octet and `words` 32-bit words after the header.
Bytes RawPacket(uint8_t first_octet, uint8_t type, std::initializer_list<uint32_t> words) {
  // The length octet equals the number of words after the header, because RTCP counts length in
  // words minus one. The high length octet is zero, so this only suits packets of up to 255 words.
  Bytes out{first_octet, type, 0, static_cast<uint8_t>(words.size())};
  for (uint32_t word : words) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(word >> shift));
  }
  return out;
}

QByteArray Seed(const QString& name) {
  // A missing or unreadable seed gives an empty array. ParseRtcp refuses an empty array, so only a
  // seed named as malformed could pass without its file.
  QFile file(QStringLiteral(REVIZERAR_SOURCE_DIR "/tests/data/rtcp/") + name);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Turns Unix seconds into the middle 32 bits of the NTP timestamp, the 16.16 form used in LSR. One
// second there is 65536 units.
uint32_t Middle(double seconds) { return NtpMiddle32(NtpFromUnixNs(static_cast<int64_t>(seconds * 1e9))); }

}  // namespace

// These declarations let QFETCH carry byte vectors and interval inputs as table columns.
Q_DECLARE_METATYPE(Bytes)
Q_DECLARE_METATYPE(media::RtcpIntervalInput)

class RtcpPacketTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void writtenCompoundReadsBack() {
    const Bytes bytes = FullCompound();
    QCOMPARE(bytes.size() % 4, size_t{0});
    // The error starts as a failure value, so the kNone check proves a successful parse writes the
    // out-parameter.
    RtcpError error = RtcpError::kType;
    const auto compound = ParseRtcp(bytes, &error);
    QVERIFY(compound.has_value());
    QCOMPARE(error, RtcpError::kNone);
    QCOMPARE(compound->reports.size(), size_t{1});
    const RtcpReport& report = compound->reports[0];
    QCOMPARE(report.ssrc, 0xdeadbeefU);
    QVERIFY(report.sender == kSender);
    QCOMPARE(report.blocks.size(), size_t{2});
    QVERIFY(report.blocks[0] == kBlockA);  // negative cumulative loss survives the 24 bits
    QVERIFY(report.blocks[1] == kBlockB);  // every field at its largest
    QCOMPARE(compound->cnames.size(), size_t{1});
    QCOMPARE(compound->cnames[0].first, 0xdeadbeefU);
    QVERIFY(compound->cnames[0].second == "tester@127.0.0.1");
    QVERIFY(compound->bye);
    QVERIFY(compound->bye_ssrcs == std::vector<uint32_t>{0xdeadbeef});

    // Only a block on our own source speaks of our stream.
    QVERIFY(ReportBlockOn(*compound, kBlockB.ssrc) == kBlockB);
    // 0xdeadbeef is the sender itself and has no block about it, so the lookup must come back
    // empty rather than return the first block.
    QVERIFY(!ReportBlockOn(*compound, 0xdeadbeef).has_value());
  }

  // The writers keep what the wire can carry and the readers find the same.
  void writerLimits_data() {
    QTest::addColumn<int>("given");
    QTest::addColumn<int>("written");
    QTest::newRow("no blocks: an RR of the header and the SSRC") << 0 << 0;
    QTest::newRow("31 blocks fill the five-bit count") << 31 << 31;
    QTest::newRow("40 blocks are cut to 31, never a count that wraps") << 40 << 31;
  }
  void writerLimits() {
    QFETCH(int, given);
    QFETCH(int, written);
    const Bytes bytes = ReceiverReportOnly(static_cast<size_t>(given));
    // A receiver report is 8 octets for the header and SSRC plus 24 per block. For example, 31
    // blocks give 8 + 744 = 752 octets.
    QCOMPARE(bytes.size(), 8 + 24 * static_cast<size_t>(written));
    const auto compound = ParseRtcp(bytes);
    QVERIFY(compound.has_value());
    QCOMPARE(compound->reports.at(0).blocks.size(), static_cast<size_t>(written));
    QVERIFY(!compound->reports[0].sender.has_value());

    Bytes long_name;
    AppendReceiverReport(1, {}, &long_name);
    // An SDES item carries its length in one octet, so a 300-octet CNAME must come back as 255.
    AppendSourceDescription(1, std::string(300, 'x'), &long_name);
    const auto named = ParseRtcp(long_name);
    QVERIFY(named.has_value());
    QCOMPARE(named->cnames.at(0).second.size(), size_t{255});
  }

  void malformed_data() {
    QTest::addColumn<Bytes>("bytes");
    QTest::addColumn<RtcpError>("error");
    const Bytes full = FullCompound();
    const Bytes rr = ReceiverReportOnly(1);  // 32 bytes: header, SSRC, one block
    Bytes sdes;
    AppendSourceDescription(7, "a", &sdes);

    QTest::newRow("empty") << Bytes{} << RtcpError::kTooShort;
    QTest::newRow("shorter than a header") << Bytes{0x80, 201, 0} << RtcpError::kTooShort;
    // A single extra octet makes 33, which is not a multiple of four.
    QTest::newRow("not whole words") << Joined(rr, {0}) << RtcpError::kTooShort;
    QTest::newRow("version 1") << With(rr, 0, 0x41) << RtcpError::kVersion;
    // 0xc1 puts version 3 in the top two bits of the SDES header at offset 76. This shows every
    // packet of the compound is checked, not just the first.
    QTest::newRow("second packet of version 3") << With(full, 76, 0xc1) << RtcpError::kVersion;
    // The count is reset to 0 as well, so only the length, one word with no room for the SSRC, can
    // be blamed.
    QTest::newRow("length 0: a report of four octets") << With(With(rr, 3, 0), 0, 0x80) << RtcpError::kLength;
    QTest::newRow("length 0 on an SR with its fields after it")
        << With(With(full, 2, 0), 3, 0) << RtcpError::kLength;
    // Length 65535 claims 65536 words after the header, far beyond 32 octets.
    QTest::newRow("length 65535") << With(With(rr, 2, 0xff), 3, 0xff) << RtcpError::kLength;
    // Length 8 claims 4 + 32 = 36 octets against 32 received.
    QTest::newRow("length one word past the datagram") << With(rr, 3, 8) << RtcpError::kLength;
    // With length 7 there is room for the SSRC and one block. A count of 2 needs 8 + 48 = 56
    // octets.
    QTest::newRow("report count larger than the length holds") << With(rr, 0, 0x82) << RtcpError::kCount;
    QTest::newRow("report count 31 in one block's room") << With(rr, 0, 0x9f) << RtcpError::kCount;
    // Three words after the header give 12 octets, short of the 4-octet SSRC plus 20 octets of
    // sender information.
    QTest::newRow("SR too short for its sender information")
        << RawPacket(0x80, kRtcpSenderReport, {1, 2, 3}) << RtcpError::kLength;
    QTest::newRow("SDES first") << Joined(sdes, rr) << RtcpError::kNotReportFirst;
    QTest::newRow("BYE alone") << RawPacket(0x81, kRtcpBye, {5}) << RtcpError::kNotReportFirst;
    QTest::newRow("RTP payload type 72 is not an RTCP type") << With(rr, 1, 72) << RtcpError::kType;
    // 0xa1 sets the padding bit with count 1, and octet 31 is the RR's last octet, read as the
    // padding count. Padding is refused here because an SDES follows.
    QTest::newRow("padding on a packet that is not the last")
        << Joined(With(With(rr, 0, 0xa1), 31, 4), sdes) << RtcpError::kPadding;
    QTest::newRow("padding count 0") << With(With(rr, 0, 0xa1), 31, 0) << RtcpError::kPadding;
    QTest::newRow("padding count past the packet") << With(With(rr, 0, 0xa1), 31, 40) << RtcpError::kPadding;
    // Padding of 8 leaves 24 octets, which is header, SSRC and only 16 octets of the block, so the
    // count no longer fits.
    QTest::newRow("padding eats into the report block") << With(With(rr, 0, 0xa1), 31, 8) << RtcpError::kCount;
    QTest::newRow("SDES chunk count 2 with one chunk") << Joined(rr, With(sdes, 0, 0x82)) << RtcpError::kCount;
    // Octet 9 of the SDES is the CNAME item's length octet. 200 reaches past the 12-octet packet.
    QTest::newRow("SDES item longer than its packet") << Joined(rr, With(sdes, 9, 200))
                                                      << RtcpError::kSourceDescription;
    QTest::newRow("SDES chunk without the null that ends it")
        << Joined(rr, RawPacket(0x81, kRtcpSourceDescription, {7, 0x01026162})) << RtcpError::kSourceDescription;
    QTest::newRow("SDES with a word after its chunks")
        << Joined(rr, RawPacket(0x81, kRtcpSourceDescription, {7, 0x01016100, 0})) << RtcpError::kSourceDescription;
    QTest::newRow("BYE counting three sources, holding one")
        << Joined(rr, RawPacket(0x83, kRtcpBye, {5})) << RtcpError::kCount;
    QTest::newRow("BYE reason longer than its packet")
        << Joined(rr, RawPacket(0x81, kRtcpBye, {5, 0x20616263})) << RtcpError::kLength;
    // Four zero octets read as a new packet header whose version bits are 0.
    QTest::newRow("trailing zero word") << Joined(rr, {0, 0, 0, 0}) << RtcpError::kVersion;
  }
  void malformed() {
    QFETCH(Bytes, bytes);
    QFETCH(RtcpError, error);
    RtcpError why = RtcpError::kNone;
    QVERIFY(!ParseRtcp(bytes, &why).has_value());
    QCOMPARE(why, error);
  }

  // What a standard peer may send that is not ours to read whole.
  void acceptedEdges() {
    // An RR padded to 40 octets (the last packet may be).
    Bytes padded = ReceiverReportOnly(1);
    // 0x20 sets the padding bit. The eight added octets end in 8, their own count, and length 9
    // makes 10 words = 40 octets.
    padded[0] |= 0x20;
    padded.insert(padded.end(), {0, 0, 0, 0, 0, 0, 0, 8});
    padded[3] = 9;
    auto compound = ParseRtcp(padded);
    QVERIFY(compound.has_value());
    QVERIFY(compound->reports.at(0).blocks.at(0) == kBlockA);

    // Profile extension after the blocks, an APP packet, a NAME item before the CNAME, a BYE of no source.
    Bytes mixed = RawPacket(0x80, kRtcpReceiverReport, {9, 0xcafef00d});
    // Type 204 is APP. It is neither refused nor read, only counted in skipped_packets.
    mixed = Joined(mixed, RawPacket(0x80, 204, {9, 0x41424344}));
    // A NAME item (type 2, length 1) comes before the CNAME item. The trailing zero octets end the
    // chunk and pad it to a word.
    mixed = Joined(mixed, RawPacket(0x81, kRtcpSourceDescription, {9, 0x02016e01, 0x01630000}));
    // A BYE with count 0 names no source yet still marks bye.
    mixed = Joined(mixed, RawPacket(0x80, kRtcpBye, {}));
    compound = ParseRtcp(mixed);
    QVERIFY(compound.has_value());
    QCOMPARE(compound->reports.at(0).blocks.size(), size_t{0});
    QCOMPARE(compound->skipped_packets, 1);
    QVERIFY(compound->cnames.at(0).second == "c");
    QVERIFY(compound->bye);
    QVERIFY(compound->bye_ssrcs.empty());
  }

  void seeds_data() {
    QTest::addColumn<QString>("name");
    const QStringList names = QDir(QStringLiteral(REVIZERAR_SOURCE_DIR "/tests/data/rtcp")).entryList(QDir::Files);
    // An empty folder would make the table empty and the test would pass without running. This
    // check makes a missing seed folder fail instead.
    QVERIFY(!names.isEmpty());
    for (const QString& name : names) QTest::newRow(qPrintable(name)) << name;
  }
  void seeds() {
    QFETCH(QString, name);
    const QByteArray bytes = Seed(name);
    const std::span<const uint8_t> datagram(reinterpret_cast<const uint8_t*>(bytes.constData()),
                                            static_cast<size_t>(bytes.size()));
    // The file name decides the expectation: names containing "_malformed" must be refused, and
    // all other names must parse.
    QCOMPARE(ParseRtcp(datagram).has_value(), !name.contains(QStringLiteral("_malformed")));
  }

  void demultiplexing_data() {
    QTest::addColumn<Bytes>("bytes");
    QTest::addColumn<MuxedKind>("kind");
    // The second octet tells them apart. Marker plus payload type stays at or below 191, and 192
    // to 223 are RTCP types.
    QTest::newRow("PCMU") << Bytes{0x80, 0} << MuxedKind::kRtp;
    QTest::newRow("PCMA with the marker") << Bytes{0x80, 0x88} << MuxedKind::kRtp;
    QTest::newRow("telephone-event 101 with the marker (229)") << Bytes{0x80, 0xe5} << MuxedKind::kRtp;
    // 191 is the marker bit (128) plus payload type 63, the highest RTP value that cannot be
    // mistaken for RTCP.
    QTest::newRow("payload type 63 with the marker (191)") << Bytes{0x80, 191} << MuxedKind::kRtp;
    QTest::newRow("lowest RTCP type 192") << Bytes{0x80, 192} << MuxedKind::kRtcp;
    QTest::newRow("sender report") << Bytes{0x81, 200, 0, 12} << MuxedKind::kRtcp;
    QTest::newRow("receiver report") << Bytes{0x80, 201} << MuxedKind::kRtcp;
    QTest::newRow("highest RTCP type 223") << Bytes{0x80, 223} << MuxedKind::kRtcp;
    // A first octet of 0 has version bits 00, so it is neither RTP nor RTCP.
    QTest::newRow("STUN binding request") << Bytes{0x00, 0x01, 0, 0} << MuxedKind::kNeither;
    QTest::newRow("version 1") << Bytes{0x40, 200} << MuxedKind::kNeither;
    // One octet leaves no second octet to classify.
    QTest::newRow("one octet") << Bytes{0x80} << MuxedKind::kNeither;
  }
  void demultiplexing() {
    QFETCH(Bytes, bytes);
    QFETCH(MuxedKind, kind);
    QCOMPARE(ClassifyMuxed(bytes), kind);
  }

  void ntpTime() {
    // 2208988800 is the number of seconds from the NTP epoch (1900) to the Unix epoch (1970).
    QCOMPARE(NtpFromUnixNs(0), uint64_t{2208988800} << 32);
    // 1.5 s becomes one more whole second and a fraction of 0x80000000, which is one half of 2^32.
    QCOMPARE(NtpFromUnixNs(1'500'000'000), ((uint64_t{2208988801}) << 32) | 0x80000000);
    // -0.5 s borrows a second: 2208988799 whole seconds plus one half.
    QCOMPARE(NtpFromUnixNs(-500'000'000), ((uint64_t{2208988799}) << 32) | 0x80000000);
    // 2036-02-07 06:28:16 UTC ends NTP era 0: the seconds wrap to 0.
    QCOMPARE(NtpFromUnixNs(int64_t{2085978496} * 1'000'000'000) >> 32, uint64_t{0});
    QCOMPARE(NtpMiddle32(0x0001'2345'6789'0000ULL), 0x23456789U);
    // A DLSR unit is 1/65536 s, so 0.25 s is 16384. Negative delays clamp to 0, and anything over
    // 65536 s clamps to 0xffffffff.
    QCOMPARE(DelayUnitsFromNs(1'000'000'000), 65536U);
    QCOMPARE(DelayUnitsFromNs(250'000'000), 16384U);
    QCOMPARE(DelayUnitsFromNs(-1), 0U);
    QCOMPARE(DelayUnitsFromNs(int64_t{70000} * 1'000'000'000), 0xffffffffU);
  }

  void roundTrip_data() {
    QTest::addColumn<uint32_t>("arrival");
    QTest::addColumn<uint32_t>("lsr");
    QTest::addColumn<uint32_t>("dlsr");
    QTest::addColumn<double>("rtt_ms");
    QTest::addColumn<RoundTripError>("error");
    const uint32_t sent = Middle(1.7e9);
    // 0.3 s is 19660.8, rounded to 19661 units, and 0.1 s is 6554 units. (19661 - 6554) / 65536 s
    // gives about 200 ms.
    QTest::newRow("0.3 s after the SR, held 0.1 s") << sent + 19661 << sent << 6554U << 200.0 << RoundTripError::kNone;
    QTest::newRow("held all the time: 0 ms") << sent + 65536 << sent << 65536U << 0.0 << RoundTripError::kNone;
    // 0x00010000 - 0xffff0000 wraps to 0x00020000, which is 2 s. Subtracting a DLSR of 1 s leaves
    // 1000 ms.
    QTest::newRow("across the wrap of the 16.16 clock")
        << 0x00010000U << 0xffff0000U << 65536U << 1000.0 << RoundTripError::kNone;
    QTest::newRow("no SR received yet") << sent << 0U << 0U << -1.0 << RoundTripError::kNoSenderReport;
    // This LSR is one second before the remembered one and was never passed to Remember, so it is
    // unknown.
    QTest::newRow("an LSR we never sent") << sent + 100 << sent - 65536 << 0U << -1.0
                                          << RoundTripError::kUnknownSenderReport;
    // arrival - lsr is 65536 but the DLSR claims 65537, which means the peer held the report
    // longer than it has existed.
    QTest::newRow("DLSR from the future") << sent + 65536 << sent << 65537U << -1.0 << RoundTripError::kFromTheFuture;
    // One unit before the LSR, the unsigned difference wraps to nearly 2^32 and is judged too old.
    QTest::newRow("arrival before the report was sent") << sent - 1 << sent << 0U << -1.0 << RoundTripError::kTooOld;
    QTest::newRow("report sent 10 minutes ago") << sent + 600 * 65536 << sent << 0U << -1.0 << RoundTripError::kTooOld;
  }
  void roundTrip() {
    QFETCH(uint32_t, arrival);
    QFETCH(uint32_t, lsr);
    QFETCH(uint32_t, dlsr);
    QFETCH(double, rtt_ms);
    QFETCH(RoundTripError, error);
    SentReportTimes sent;
    // These are the only two sent times known. The second one lets the wrap row find its LSR.
    sent.Remember(Middle(1.7e9));
    sent.Remember(0xffff0000U);
    ReportBlock block;
    block.last_sender_report = lsr;
    block.delay_since_last_sender_report = dlsr;
    RoundTripError why = RoundTripError::kNone;
    const auto rtt = RoundTripMs(arrival, block, sent, &why);
    QCOMPARE(why, error);
    QCOMPARE(rtt.has_value(), error == RoundTripError::kNone);
    if (rtt) QVERIFY2(std::abs(*rtt - rtt_ms) < 0.05, qPrintable(QString::number(*rtt)));
  }

  void sentReportTimesForget() {
    SentReportTimes sent;
    QVERIFY(!sent.Contains(0));  // nothing sent: not even the zero the slots start with
    // kKept + 1 reports overflow the store by one, so only the first, 1000, is forgotten.
    for (uint32_t i = 1; i <= SentReportTimes::kKept + 1; ++i) sent.Remember(i * 1000);
    QVERIFY(!sent.Contains(1000));
    QVERIFY(sent.Contains(2000));
    QVERIFY(sent.Contains((SentReportTimes::kKept + 1) * 1000));
  }

  void reportBlockLoss_data() {
    QTest::addColumn<quint64>("prior_expected");
    QTest::addColumn<quint64>("prior_received");
    QTest::addColumn<quint64>("expected");
    QTest::addColumn<quint64>("received");
    QTest::addColumn<int>("fraction");
    QTest::addColumn<int>("cumulative");
    // Fraction is lost/expected in 1/256 units: 5/50 × 256 = 25.6, truncated to 25. Cumulative is
    // 50 - 45 = 5.
    QTest::newRow("first report: 5 of 50 lost") << 0ULL << 0ULL << 50ULL << 45ULL << 25 << 5;
    // This interval expects 250 and receives 250, so the fraction is 0. The total stays 300 - 295
    // = 5.
    QTest::newRow("second report counts only its interval") << 50ULL << 45ULL << 300ULL << 295ULL << 0 << 5;
    // 53 received against 50 expected in the interval is negative loss, so the fraction is 0 and
    // the total is 100 - 103 = -3.
    QTest::newRow("duplicates: negative total, no fraction") << 50ULL << 50ULL << 100ULL << 103ULL << 0 << -3;
    // 50 of 50 lost is 256/256, which does not fit one octet, so it is held at 255 rather than
    // wrapping to 0.
    QTest::newRow("a whole interval lost is 255, not 0") << 50ULL << 50ULL << 100ULL << 50ULL << 255 << 50;
    QTest::newRow("nothing expected since the last") << 50ULL << 40ULL << 50ULL << 40ULL << 0 << 10;
    // 19999999 lost is clamped to 0x7fffff = 8388607, the top of the signed 24-bit field.
    QTest::newRow("loss beyond 24 bits is held at the top")
        << 0ULL << 0ULL << 20'000'000ULL << 1ULL << 255 << 0x7fffff;
    // Expected falls from 500 to 20, so the interval is not used. The total is still 20 - 18 = 2.
    QTest::newRow("a restarted count does not make a fraction")
        << 500ULL << 490ULL << 20ULL << 18ULL << 0 << 2;
  }
  void reportBlockLoss() {
    QFETCH(quint64, prior_expected);
    QFETCH(quint64, prior_received);
    QFETCH(quint64, expected);
    QFETCH(quint64, received);
    QFETCH(int, fraction);
    QFETCH(int, cumulative);
    ReportedCounts previous{prior_expected, prior_received};
    // A jitter of 123.6 must come out as 124 units, which shows rounding rather than truncation.
    const ReceivedCounts now{expected, received, 0x00020005, 123.6};
    const ReportBlock block = ReportBlockFrom(42, now, &previous, 0x12345678, 999);
    QCOMPARE(int{block.fraction_lost}, fraction);
    QCOMPARE(block.cumulative_lost, cumulative);
    QCOMPARE(block.jitter_units, 124U);
    QCOMPARE(block.extended_highest_sequence, 0x00020005U);
    QCOMPARE(block.last_sender_report, 0x12345678U);
    QCOMPARE(block.delay_since_last_sender_report, 999U);
    // The previous counts are overwritten with the current ones, so the next report measures only
    // its own interval.
    QCOMPARE(previous.expected, expected);
    QCOMPARE(previous.received, received);

    // The block survives the wire with its loss.
    Bytes bytes;
    AppendReceiverReport(1, std::span(&block, 1), &bytes);
    QVERIFY(ParseRtcp(bytes)->reports.at(0).blocks.at(0) == block);
  }

  void reportBlockJitterOutOfRange() {
    ReportedCounts previous;
    // NaN, negative, overlarge and infinite jitter must each land on one of the two ends of the
    // 32-bit field.
    for (double jitter : {std::nan(""), -5.0, 1e12, HUGE_VAL}) {
      const ReportBlock block = ReportBlockFrom(1, {10, 10, 9, jitter}, &previous, 0, 0);
      QVERIFY(block.jitter_units == 0 || block.jitter_units == 0xffffffffU);
    }
  }

  void interval_data() {
    QTest::addColumn<RtcpIntervalInput>("input");
    QTest::addColumn<double>("low");   // with a draw of 0
    QTest::addColumn<double>("high");  // with a draw just below 1
    // Every band is 0.5 to 1.5 times the deterministic interval, divided by this compensation
    // factor.
    const double c = kRtcpCompensation;
    // A two-party G.711 call: about 87 kbit/s with headers, RTCP 5 % of it.
    const RtcpIntervalInput call{2, 2, 545, true, 120, false, 5};
    RtcpIntervalInput first = call;
    first.initial = true;
    RtcpIntervalInput crowd{1000, 1, 545, false, 120, false, 5};
    // 1 Mbit/s: RTCP gets 6250 octets a second.
    const RtcpIntervalInput reduced{2, 2, 6250, true, 120, false, ReducedMinimumSeconds(1000)};
    // Zero members, negative senders, zero bandwidth, a NaN size and a negative minimum must all
    // fall back to the plain 5 s minimum.
    RtcpIntervalInput nonsense{0, -3, 0, true, std::nan(""), false, -1};
    QTest::newRow("a call: the 5 s minimum") << call << 2.5 / c << 7.5 / c;
    QTest::newRow("the first report: half the minimum") << first << 1.25 / c << 3.75 / c;
    // 999 receivers sharing 3/4 of 545 octets/s at 120 octets each give 119880 / 408.75 ≈ 293 s,
    // well above the minimum.
    QTest::newRow("a large session: receivers share three quarters")
        << crowd << 120 * 999 / (545 * 0.75) * 0.5 / c << 120 * 999 / (545 * 0.75) * 1.5 / c;
    QTest::newRow("reduced minimum at 1 Mbit/s: 0.36 s") << reduced << 0.18 / c << 0.54 / c;
    QTest::newRow("nonsense inputs: the 5 s minimum") << nonsense << 2.5 / c << 7.5 / c;
  }
  void interval() {
    QFETCH(RtcpIntervalInput, input);
    QFETCH(double, low);
    QFETCH(double, high);
    QVERIFY(std::abs(RtcpIntervalSeconds(input, 0) - low) < 1e-9);
    // The largest double below 1 stands for the highest draw. It needs a looser tolerance than a
    // draw of 0.
    QVERIFY(std::abs(RtcpIntervalSeconds(input, std::nextafter(1.0, 0.0)) - high) < 1e-6);
    // The draw is clamped to [0, 1), so no draw leaves the band.
    for (double draw : {-1.0, 0.25, 0.5, 1.0, 7.0, std::nan("")}) {
      const double seconds = RtcpIntervalSeconds(input, draw);
      QVERIFY(std::isfinite(seconds) && seconds >= low - 1e-9 && seconds <= high + 1e-6);
    }
  }

  // Whatever the draws, an 18-second call sends its first report within
  // 3.1 s and at least three reports in all.
  void eighteenSecondCall() {
    for (double draw : {0.0, 0.5, 0.999999}) {
      // This is the two-party call with initial set, so the first interval is half the minimum.
      // Later ones use the full 5 s.
      RtcpIntervalInput input{2, 2, 545, true, 120, true, 5};
      double at = 0;
      int reports = 0;
      double first = -1;
      for (;;) {
        at += RtcpIntervalSeconds(input, draw);
        if (at > 18) break;
        if (first < 0) first = at;
        ++reports;
        input.initial = false;
      }
      // The first report falls between 1.25/c and 3.75/c, depending on the draw, which these
      // bounds bracket.
      QVERIFY2(first > 1.0 && first < 3.1, qPrintable(QString::number(first)));
      QVERIFY2(reports >= 3, qPrintable(QString::number(reports)));
    }
    // At 64 kbit/s the reduced minimum would exceed 5 s, so it is capped there. Zero bandwidth
    // also gives 5 s.
    QCOMPARE(ReducedMinimumSeconds(64), 5.0);  // never above the ordinary minimum
    QCOMPARE(ReducedMinimumSeconds(0), 5.0);
  }
};

// No QApplication is built, since the tests use no event loop or widgets.
QTEST_APPLESS_MAIN(RtcpPacketTest)
#include "rtcp_packet_test.moc"
