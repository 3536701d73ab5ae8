// The pace of the repaints a run forces (the bar and the grid after each row): painting costs
// far more than a row of the run (under Wine a grid repaint takes about 80 ms), so a repaint is
// made only once three times what the last one cost has passed since it ended, and never
// sooner than the floor (one screen refresh) after it. Painting then takes at most about a
// quarter of the run, whatever a paint costs on the machine. The repaint that completes the
// bar is always made, so the bar ends full. Unpaced (the default), every repaint is made.
#pragma once

#include <chrono>
#include <cstdint>

namespace window {

class RepaintPace {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr int kCostFactor = 3;

  // Paces from now on, with this floor between paints.
  void SetPaced(Clock::duration floor) {
    paced_ = true;
    floor_ = floor;
  }
  void SetUnpaced() { paced_ = false; }
  bool paced() const { return paced_; }

  // Whether a repaint asked for at `now` is to be made; `completes` for the one that fills the
  // bar.
  bool Due(Clock::time_point now, bool completes) const;
  // A repaint was made from `start` to `end`.
  void Painted(Clock::time_point start, Clock::time_point end);

  int paints() const { return paints_; }
  // Time spent in the repaints made, in nanoseconds.
  int64_t paint_nanoseconds() const { return paint_ns_; }

 private:
  bool paced_ = false;
  Clock::duration floor_{};
  bool painted_ = false;
  Clock::time_point last_end_{};
  Clock::duration last_cost_{};
  int paints_ = 0;
  int64_t paint_ns_ = 0;
};

}  // namespace window
