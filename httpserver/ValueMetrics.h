#pragma once
// The values of the cache as Prometheus series (--metrics-values), after
// the gateway's own families in /metrics: one gauge sample per controller
// and element, in the element's own unit as read and decode show it.
//
//   # HELP thermgate_element_value ...
//   # TYPE thermgate_element_value gauge
//   thermgate_element_value{controller="0x180",element="AUSSENTEMP"} 6.9
//   thermgate_element_value{controller="0x180",element="SPEICHERISTTEMP"} 48.2
//
// Only elements of the table whose type is a number count (an on/off as 1
// or 0); times, dates, modes, error and device numbers, versions, an element
// the table does not know and a value "not available" give no sample. The
// last value the bus carried counts, an answer or a write seen on the bus.
// The cache's bound is the bound of the series.
#include <cstdint>
#include <string>
#include <vector>

#include "canserver/ValueCache.h"

// The family with a sample for each numeric value held, by controller and
// index; the HELP and TYPE lines also when none is.
std::string ElementValueMetrics(const std::vector<ValueCache::Value>& values);

// The number that the element's value stands for as a sample's text ("6.9",
// "-12", "1"); false when it is none.
bool ElementNumber(uint16_t index, uint16_t value, std::string& number);
