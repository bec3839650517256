#include "parallel.h"

#include <omp.h>
#include <pthread.h>

#include <cstdlib>

#include "failure.h"

namespace velkaro::fast {

namespace {

// Below this many samples a region costs more to start than it saves.
constexpr int64_t kSamplesWorthAThread = int64_t{1} << 14;

}  // namespace

int threads_for(int64_t tasks, int64_t samples) {
  if (tasks < 2 || samples < 2 * kSamplesWorthAThread) return 1;
  if (omp_get_active_level() >= omp_get_max_active_levels()) return 1;
  int64_t threads = omp_get_max_threads();
  if (threads > tasks) threads = tasks;
  if (threads > samples / kSamplesWorthAThread) threads = samples / kSamplesWorthAThread;
  return threads < 1 ? 1 : static_cast<int>(threads);
}

int thread_index() { return omp_get_thread_num(); }

void set_thread_count(int threads) { omp_set_num_threads(threads < 1 ? 1 : threads); }

int thread_count() { return omp_get_max_threads(); }

namespace {

// Areas a thread released, kept for its next calls: fresh pages would fault
// in on every call. A few per thread, since calls nest (the log-polar map's
// pyramid around the transforms' panels); the largest ones stay.
struct Area {
  double* data = nullptr;
  int64_t capacity = 0;
};
constexpr int kKeptAreas = 4;
struct KeptAreas {
  Area areas[kKeptAreas];
  ~KeptAreas() {
    for (Area& area : areas) std::free(area.data);
  }
};
thread_local KeptAreas kept;

}  // namespace

ThreadScratch::ThreadScratch(int threads, int64_t doubles_per_thread)
    : data_(nullptr), capacity_(0), per_thread_(doubles_per_thread) {
  if (doubles_per_thread > 0 && threads > INT64_MAX / doubles_per_thread) {
    fail_stdout(kStatusFatal, "no memoria\n");
  }
  const int64_t needed = static_cast<int64_t>(threads) * doubles_per_thread;
  // The smallest kept area that is large enough.
  Area* fitting = nullptr;
  for (Area& area : kept.areas) {
    if (area.data != nullptr && area.capacity >= needed && (fitting == nullptr || area.capacity < fitting->capacity)) {
      fitting = &area;
    }
  }
  if (fitting != nullptr) {
    data_ = fitting->data;
    capacity_ = fitting->capacity;
    *fitting = Area{};
    return;
  }
  data_ = zalloc_array<double>(needed);
  if (data_ == nullptr) fail_stdout(kStatusFatal, "no memoria\n");
  capacity_ = needed;
}

ThreadScratch::~ThreadScratch() {
  // A free place, or else the place of the smallest kept area if it is smaller.
  Area* place = &kept.areas[0];
  for (Area& area : kept.areas) {
    if (area.data == nullptr) {
      place = &area;
      break;
    }
    if (area.capacity < place->capacity) place = &area;
  }
  if (place->data != nullptr && place->capacity >= capacity_) {
    std::free(data_);
    return;
  }
  std::free(place->data);
  *place = Area{data_, capacity_};
}

void release_kept_scratch() {
  for (Area& area : kept.areas) {
    std::free(area.data);
    area = Area{};
  }
}

bool start_detached_thread(void* (*run)(void*), size_t stack_bytes) {
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  pthread_attr_setstacksize(&attributes, stack_bytes);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  const bool made = pthread_create(&thread, &attributes, run, nullptr) == 0;
  pthread_attr_destroy(&attributes);
  return made;
}

void release_kept_scratch_of_every_thread() {
  release_kept_scratch();
  const int threads = omp_get_max_threads();
  // Each thread of a team as large as the stages' gives back its own areas.
#pragma omp parallel num_threads(threads) if (threads > 1)
  release_kept_scratch();
}

}  // namespace velkaro::fast
