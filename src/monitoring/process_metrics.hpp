// The process figures every Prometheus exporter gives under the same names
// (process_cpu_seconds_total, process_resident_memory_bytes, ...), read from
// /proc at scrape time.
#pragma once

#include <vector>

#include <prometheus/metric_family.h>

namespace apigw::monitoring {

// Appends the families it could read; one that /proc does not give is left out.
void AppendProcessMetrics(std::vector<prometheus::MetricFamily>& out);

// One family with one unlabelled sample.
prometheus::MetricFamily OneSample(std::string name, std::string help, prometheus::MetricType type, double value);

}  // namespace apigw::monitoring
