/*
 * Decides from the last paint's end and cost whether a forced repaint is due, and records each
 * paint that is made.
 */
#include "window/repaint_pace.h"

#include <algorithm>

namespace window {

bool RepaintPace::Due(Clock::time_point now, bool completes) const {
  if (!paced_ || !painted_ || completes) return true;
  // An 80 ms paint waits 240 ms after it ends; a 2 ms paint waits only the floor, say 16 ms.
  const Clock::duration wait = std::max<Clock::duration>(floor_, kCostFactor * last_cost_);
  return now - last_end_ >= wait;
}

void RepaintPace::Painted(Clock::time_point start, Clock::time_point end) {
  painted_ = true;
  last_end_ = end;
  last_cost_ = end - start;
  ++paints_;
  paint_ns_ += std::chrono::duration_cast<std::chrono::nanoseconds>(last_cost_).count();
}

}  // namespace window
