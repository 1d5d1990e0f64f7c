// The window between helpers and caller (see ordered_units.h). Any thread.
#include "imagefiles/ordered_units.h"

// Hands unit numbers to helper threads and lets one consumer wait for the results in order. An
// atomic counter gives each helper its own number; the mutex covers the progress that both sides
// wait on. Helpers and consumer share one condition variable, so each change wakes all of them.
bool OrderedUnits::claim(std::uint32_t& index) {
  index = next_++;
  if (index >= count_) return false;
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return stopped_ || index < taken_ + window_; });
  return !stopped_;
}

void OrderedUnits::finish(std::uint32_t index, bool ok) {
  std::lock_guard<std::mutex> lock(mutex_);
  states_[index].failed = !ok;
  states_[index].ready = true;
  changed_.notify_all();
}

bool OrderedUnits::await(std::size_t index) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return states_[index].ready; });
  return !states_[index].failed;
}

void OrderedUnits::taken(std::size_t index) {
  std::lock_guard<std::mutex> lock(mutex_);
  taken_ = index + 1;
  changed_.notify_all();
}

void OrderedUnits::stop() {
  std::lock_guard<std::mutex> lock(mutex_);
  stopped_ = true;
  changed_.notify_all();
}
