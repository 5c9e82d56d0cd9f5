#ifndef NORV_BENCH_BENCHUTIL_MEDIAN_H
#define NORV_BENCH_BENCHUTIL_MEDIAN_H

#include <algorithm>
#include <vector>

namespace norvbench {

// The middle sample (the upper one of an even count); REQUIRES: v not empty.
inline double median(std::vector<double> v) {
  std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
  return v[v.size() / 2];
}

}  // namespace norvbench

#endif
