// The metrics registry and dicom-host's metrics: the exact text rendered
// for known values (escaping, histogram buckets, readings that have no
// value), promtool's acceptance of it, series bounded by the peers table's
// AE titles, and programming faults refused when a metric is made.
#include "observe/host_metrics.h"
#include "observe/metrics_registry.h"

#include "observe_test_support.h"
#include "temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using host::observe::CallingAeSeries;
using host::observe::HostMetrics;
using host::observe::HostMetricsSettings;
using host::observe::LabelValues;
using host::observe::MetricsRegistry;
using host::observe::ObjectStatus;
using host::observe::RejectionReason;
using testing::Contains;
using testing::HasSubstr;
using testing::Not;

// Its enumerators index the label values in order, so Green selects the second value, "a
// \"green\\\n".
enum class Colour { Red, Green };

// Skips the calling test when promtool is not installed; when promtool refuses the text, the test
// fails with promtool's output and the text.
void expectPromtoolAccepts(const std::string& text)
{
    const auto verdict = observe_test::promtoolCheckMetrics(text);
    if (!verdict) {
        GTEST_SKIP() << "promtool (Debian package prometheus) is not installed";
    }
    EXPECT_TRUE(verdict->accepted) << verdict->output << "\n" << text;
}

// Shows the format rules in one text: help escapes only backslash and line feed, while label
// values also escape quotes. Unused label values still show 0, and histogram buckets are
// cumulative. A reading without a value keeps its HELP and TYPE lines but has no sample, and info
// is a gauge of 1.
TEST(MetricsRegistry, RendersKnownValuesExactly)
{
    MetricsRegistry registry;
    registry.addCounter("demo_requests_total", "Requests, with a \\ and a\nline feed.").increment(3);
    auto& coloured = registry.addCounters("demo_items_total", "Items by colour.", {"colour", {"red", "a \"green\\\n"}});
    coloured.at(Colour::Green).increment(2);
    registry.addGauge("demo_temperature", "A gauge below zero.").set(-4);
    // Traced: 0.005 falls in le="0.005", 0.05 first in le="0.1", and 2.5 only in +Inf. Cumulative
    // counts are 1, 2, 2, 3, and the sum is 0.005 + 0.05 + 2.5 = 2.555.
    auto& latency = registry.addHistogram("demo_latency_seconds", "Latency.", {0.005, 0.1, 1});
    latency.observe(0.005); // on a bound: counted in that bound's bucket
    latency.observe(0.05);
    latency.observe(2.5);
    registry.addGaugeReading("demo_missing", "A reading with no value.", [] { return std::nullopt; });
    // The readings cover only the first two sinks: "program" has no value and "other" has no
    // reading at all, so only "webhook" gets a sample.
    registry.addGaugeReadings("demo_backlog", "Readings by sink.", {"sink", {"program", "webhook", "other"}},
                              [] { return std::vector<std::optional<double>>{std::nullopt, 0.25}; });
    registry.addInfo("demo_build_info", "Versions.", {{"version", "1.0.0"}, {"toolkit", "3.6.7"}});

    const std::string expected = R"(# HELP demo_requests_total Requests, with a \\ and a\nline feed.
# TYPE demo_requests_total counter
demo_requests_total 3
# HELP demo_items_total Items by colour.
# TYPE demo_items_total counter
demo_items_total{colour="red"} 0
demo_items_total{colour="a \"green\\\n"} 2
# HELP demo_temperature A gauge below zero.
# TYPE demo_temperature gauge
demo_temperature -4
# HELP demo_latency_seconds Latency.
# TYPE demo_latency_seconds histogram
demo_latency_seconds_bucket{le="0.005"} 1
demo_latency_seconds_bucket{le="0.1"} 2
demo_latency_seconds_bucket{le="1"} 2
demo_latency_seconds_bucket{le="+Inf"} 3
demo_latency_seconds_sum 2.555
demo_latency_seconds_count 3
# HELP demo_missing A reading with no value.
# TYPE demo_missing gauge
# HELP demo_backlog Readings by sink.
# TYPE demo_backlog gauge
demo_backlog{sink="webhook"} 0.25
# HELP demo_build_info Versions.
# TYPE demo_build_info gauge
demo_build_info{version="1.0.0",toolkit="3.6.7"} 1
)";
    const std::string text = registry.render();
    EXPECT_EQ(text, expected);
    expectPromtoolAccepts(text);
}

// Negative zero is written as 0, integral values up to 5368709120 are written in full, 1e15 and
// larger use exponent form, and infinities and NaN use the Prometheus spellings.
TEST(MetricsRegistry, SampleValuesReadBackAsTheSameNumber)
{
    const struct {
        double value;
        const char* text;
    } rows[] = {
        {0, "0"},           {-0.0, "0"},        {0.0005, "0.0005"},  {1e-05, "1e-05"},     {0.1, "0.1"},
        {2.5, "2.5"},       {-4, "-4"},         {5368709120, "5368709120"}, {1e15, "1e+15"},
        {1e21, "1e+21"},    {1.0 / 0.0, "+Inf"}, {-1.0 / 0.0, "-Inf"}, {0.0 / 0.0, "NaN"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(host::observe::formatSampleValue(row.value), row.text) << row.text;
}

// Every fault must throw std::invalid_argument while the metric is being made, and not at render
// time.
TEST(MetricsRegistry, RefusesWhatWouldBreakTheFormatOrUnboundTheSeries)
{
    MetricsRegistry registry;
    registry.addCounter("taken_total", "");
    // Every lambda after the first uses a fresh metric name, so only the fault it names can cause
    // the throw.
    const std::vector<std::pair<const char*, std::function<void()>>> faults = {
        {"repeated name", [&] { registry.addCounter("taken_total", ""); }},
        {"name with a dash", [&] { registry.addGauge("bad-name", ""); }},
        {"name beginning with a digit", [&] { registry.addGauge("1st", ""); }},
        {"empty name", [&] { registry.addGauge("", ""); }},
        {"label name with a dot", [&] { registry.addCounters("a_total", "", {"a.b", {"x"}}); }},
        {"reserved label name", [&] { registry.addCounters("b_total", "", {"__name", {"x"}}); }},
        {"label le", [&] { registry.addCounters("c_total", "", {"le", {"x"}}); }},
        {"empty label value", [&] { registry.addCounters("d_total", "", {"kind", {"x", ""}}); }},
        {"repeated label value", [&] { registry.addCounters("e_total", "", {"kind", {"x", "x"}}); }},
        {"no buckets", [&] { registry.addHistogram("f_seconds", "", {}); }},
        {"buckets not ascending", [&] { registry.addHistogram("g_seconds", "", {1, 0.5}); }},
        {"infinite bucket", [&] { registry.addHistogram("h_seconds", "", {1, 1.0 / 0.0}); }},
    };
    for (const auto& [name, make] : faults)
        EXPECT_THROW(make(), std::invalid_argument) << name;
}

class HostMetricsTest : public testing::Test {
protected:
    TempDir root_;
    HostMetrics metrics_{HostMetricsSettings{
        .version = "1.0.0",
        .dcmtkVersion = "3.6.7",
        .storageRoot = root_.path(),
        .incomingFiles = [] { return std::optional<std::uint64_t>(4); },
        .ready = [] { return false; },
        .eventSinks = {"program", "webhook"},
        .eventBacklog =
            [] {
                // 90500 ms is rendered as 90.5 seconds. "unconfigured" is not among eventSinks, so
                // it is dropped, and "program" has no reading, so it has no sample.
                return std::vector<host::observe::SinkBacklog>{{"webhook", 12, std::chrono::milliseconds(90500)},
                                                               {"unconfigured", 1, {}}};
            },
    }};
};

TEST_F(HostMetricsTest, ScrapedCountersMatchAKnownMixExactly)
{
    // Titles are trimmed both in the table and on lookup, so " MR1  " is matched by "MR1" and "CT1
    // " by "CT1".
    const std::vector<std::string> peers = {"CT1", " MR1  "};
    ASSERT_TRUE(metrics_.setKnownCallingAeTitles(peers));

    metrics_.associationAccepted();
    metrics_.associationAccepted();
    metrics_.associationRejected(RejectionReason::CalledAeTitle);
    metrics_.associationRejected(RejectionReason::TooManyAssociations);
    metrics_.associationRejected(RejectionReason::TooManyAssociations);

    const CallingAeSeries ct = metrics_.callingAe("CT1 ");
    const CallingAeSeries mr = metrics_.callingAe("MR1");
    // A title outside the table, even one with a quote and a backslash, is counted under the
    // shared "(not in the peers table)" series and never appears in the text.
    const CallingAeSeries stranger = metrics_.callingAe("STRANGER\"\\");
    // Each call adds 1000 bytes, so six calls give 6000. The object stays in flight only until the
    // lambda returns.
    const auto answer = [&](const CallingAeSeries& series, std::uint16_t status, double seconds) {
        auto inFlight = metrics_.objectBegun();
        metrics_.bytesReceived(1000);
        metrics_.objectAnswered(series, host::observe::objectStatusFor(status),
                                std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                    std::chrono::duration<double>(seconds)));
    };
    answer(ct, 0x0000, 0.002);
    answer(ct, 0x0000, 0.003);
    // 0xC000 maps to refused, 0xA700 to out_of_resources, 0xA900 to refused and 0xB007 to warning.
    answer(ct, 0xC000, 0.0001);
    answer(mr, 0xA700, 0.5);
    answer(stranger, 0xA900, 0.001);
    answer(stranger, 0xB007, 0.001);
    // It is counted as not_received but adds no latency and no bytes, so the latency count stays
    // at 6.
    metrics_.objectNotReceived(stranger);
    // Still alive during render, so the in-flight gauge reads 1.
    const auto held = metrics_.objectBegun();
    // One round of 3 objects falls in le="4" but not le="2"; 700 µs falls in le="0.001" but not
    // le="0.0005".
    metrics_.roundCommitted(3, std::chrono::microseconds(700));

    const std::string text = metrics_.render();
    const auto lines = observe_test::linesOf(text);
    // Latency trace: 0.0001, 0.001 and 0.001 are at or below 0.001, which gives 3; adding 0.002 at
    // 0.0025 gives 4, adding 0.003 at 0.25 gives 5, and adding 0.5 at 0.5 gives 6.
    for (const char* line : {
             "dicom_host_associations_accepted_total 2",
             "dicom_host_associations_rejected_total{reason=\"application_context\"} 0",
             "dicom_host_associations_rejected_total{reason=\"called_ae_title\"} 1",
             "dicom_host_associations_rejected_total{reason=\"too_many_associations\"} 2",
             "dicom_host_objects_total{calling_ae_title=\"CT1\",status=\"success\"} 2",
             "dicom_host_objects_total{calling_ae_title=\"CT1\",status=\"refused\"} 1",
             "dicom_host_objects_total{calling_ae_title=\"MR1\",status=\"out_of_resources\"} 1",
             "dicom_host_objects_total{calling_ae_title=\"MR1\",status=\"success\"} 0",
             "dicom_host_objects_total{calling_ae_title=\"(not in the peers table)\",status=\"refused\"} 1",
             "dicom_host_objects_total{calling_ae_title=\"(not in the peers table)\",status=\"warning\"} 1",
             "dicom_host_objects_total{calling_ae_title=\"(not in the peers table)\",status=\"not_received\"} 1",
             "dicom_host_received_bytes_total 6000",
             "dicom_host_objects_in_flight 1",
             "dicom_host_object_latency_seconds_bucket{le=\"0.001\"} 3",
             "dicom_host_object_latency_seconds_bucket{le=\"0.0025\"} 4",
             "dicom_host_object_latency_seconds_bucket{le=\"0.25\"} 5",
             "dicom_host_object_latency_seconds_bucket{le=\"0.5\"} 6",
             "dicom_host_object_latency_seconds_count 6",
             "dicom_host_sync_latency_seconds_bucket{le=\"0.0005\"} 0",
             "dicom_host_sync_latency_seconds_bucket{le=\"0.001\"} 1",
             "dicom_host_sync_latency_seconds_sum 0.0007",
             "dicom_host_commit_batch_objects_bucket{le=\"2\"} 0",
             "dicom_host_commit_batch_objects_bucket{le=\"4\"} 1",
             "dicom_host_commit_batch_objects_sum 3",
             "dicom_host_incoming_files 4",
             "dicom_host_ready 0",
             "dicom_host_events_undelivered{sink=\"webhook\"} 12",
             "dicom_host_events_oldest_undelivered_age_seconds{sink=\"webhook\"} 90.5",
             "dicom_host_build_info{version=\"1.0.0\",dcmtk_version=\"3.6.7\"} 1",
         })
        EXPECT_THAT(lines, Contains(line)) << text;
    // No series for a title outside the table, nor for a sink outside the
    // configuration; a sink without a backlog reading has no sample.
    EXPECT_THAT(text, Not(HasSubstr("STRANGER")));
    EXPECT_THAT(text, Not(HasSubstr("unconfigured")));
    EXPECT_THAT(text, Not(HasSubstr("sink=\"program\"")));
    // The storage root's file system, read when scraped.
    for (const char* metric : {"dicom_host_storage_free_bytes ", "dicom_host_storage_size_bytes ",
                               "dicom_host_storage_free_inodes ", "dicom_host_storage_inodes "})
        EXPECT_THAT(text, HasSubstr(std::string("\n") + metric)) << metric;
    expectPromtoolAccepts(text);
}

// CT1's count from before the reload survives. The MR1 handle taken earlier can still be updated,
// but its series is no longer rendered. A fresh lookup of MR1 lands in the others series, which
// therefore ends at 1.
TEST_F(HostMetricsTest, ReadingThePeersTableAgainKeepsTheCountsOfTitlesThatStay)
{
    const std::vector<std::string> before = {"CT1", "MR1"};
    ASSERT_TRUE(metrics_.setKnownCallingAeTitles(before));
    const CallingAeSeries oldMr = metrics_.callingAe("MR1");
    metrics_.objectAnswered(metrics_.callingAe("CT1"), ObjectStatus::Success, {});
    metrics_.objectAnswered(oldMr, ObjectStatus::Success, {});

    const std::vector<std::string> after = {"CT1", "US1"};
    ASSERT_TRUE(metrics_.setKnownCallingAeTitles(after));
    metrics_.objectAnswered(oldMr, ObjectStatus::Success, {}); // an association from before goes on
    metrics_.objectAnswered(metrics_.callingAe("MR1"), ObjectStatus::Success, {});

    const auto lines = observe_test::linesOf(metrics_.render());
    EXPECT_THAT(lines, Contains("dicom_host_objects_total{calling_ae_title=\"CT1\",status=\"success\"} 1"));
    EXPECT_THAT(lines, Contains("dicom_host_objects_total{calling_ae_title=\"US1\",status=\"success\"} 0"));
    EXPECT_THAT(lines, Contains("dicom_host_objects_total{calling_ae_title=\"(not in the peers table)\","
                                "status=\"success\"} 1"));
    EXPECT_THAT(lines, Not(Contains(HasSubstr("\"MR1\""))));
}

// Refused tables: one title over the limit, a 17-character title, a backslash, a title of only
// spaces, a non-ASCII title and a tab. After each refusal the earlier table still applies, so CT1
// keeps its own series and CT2 does not get one.
TEST_F(HostMetricsTest, APeersTableThatWouldUnboundTheSeriesIsRefusedAndTheOldOneKept)
{
    const std::vector<std::string> known = {"CT1"};
    ASSERT_TRUE(metrics_.setKnownCallingAeTitles(known));
    const std::vector<std::vector<std::string>> refused = {
        std::vector<std::string>(host::observe::kMaxKnownCallingAeTitles + 1, "X"),
        {"CT2", "SEVENTEEN_CHARS_X"},
        {"BACK\\SLASH"},
        {"   "},
        {"NON\xC3\x84SCII"},
        {"TAB\tTITLE"},
    };
    for (const auto& titles : refused)
        EXPECT_FALSE(metrics_.setKnownCallingAeTitles(titles)) << titles.back();
    EXPECT_EQ(metrics_.callingAe("CT1").label(), "CT1");
    EXPECT_EQ(metrics_.callingAe("CT2").label(), host::observe::kOtherCallingAeTitles);
}

// 0x0000 is success; 0x0001 and 0xB0xx are warnings; 0xA7xx is out of resources; 0xA9xx, 0xCxxx,
// 0x0122 and 0x0211 are refused.
TEST(ObjectStatusFor, SortsEveryDimseStatusIntoWhatItTellsTheSender)
{
    const struct {
        std::uint16_t status;
        ObjectStatus expected;
    } rows[] = {
        {0x0000, ObjectStatus::Success},        {0x0001, ObjectStatus::Warning},
        {0xB000, ObjectStatus::Warning},        {0xB007, ObjectStatus::Warning},
        {0xA700, ObjectStatus::OutOfResources}, {0xA7FF, ObjectStatus::OutOfResources},
        {0xA900, ObjectStatus::Refused},        {0xC000, ObjectStatus::Refused},
        {0x0122, ObjectStatus::Refused},        {0x0211, ObjectStatus::Refused},
    };
    for (const auto& row : rows)
        EXPECT_EQ(host::observe::objectStatusFor(row.status), row.expected) << std::hex << row.status;
}

} // namespace
