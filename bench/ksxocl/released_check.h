/* Whether enqueue_cost released every event and object it got: checked by the build
 * in front of libKSXOCL's test seam (ENQUEUE_COST_COUNTED), which runs untimed before
 * the others, so that nothing piles up while they are timed. The timed builds check
 * nothing here. Included once, by enqueue_cost.c, after check() and fail(). */
#ifndef BENCH_KSXOCL_RELEASED_CHECK_H
#define BENCH_KSXOCL_RELEASED_CHECK_H

#ifdef ENQUEUE_COST_COUNTED
/* Every form must hand back exactly the events it asks for and release each of them,
 * and the process everything it made. */
#include <ksxocl_testing.h>

static ksxocl_count_pair events_before;

static void start_counting(void) {
  ksxocl_object_counts counts;
  ksxocl_get_object_counts(&counts);
  events_before = counts.events;
}

static void check_events_released(const char *form, size_t expected) {
  ksxocl_object_counts counts;
  ksxocl_get_object_counts(&counts);
  const unsigned long created = counts.events.created - events_before.created;
  const unsigned long released = counts.events.released - events_before.released;
  if (created != expected || released != expected) {
    fprintf(stderr, "enqueue_cost (%s): %s: %lu events handed back and %lu released, not %zu\n",
            ENQUEUE_COST_SIDE, form, created, released, expected);
    exit(1);
  }
}

static void check_all_released(void) {
  ksxocl_object_counts counts;
  ksxocl_get_object_counts(&counts);
  const ksxocl_count_pair *pairs[] = {&counts.mem_objects, &counts.kernels, &counts.programs,
                                      &counts.events, &counts.command_queues, &counts.contexts};
  for (size_t i = 0; i < sizeof pairs / sizeof pairs[0]; ++i)
    if (pairs[i]->created != pairs[i]->released)
      fail("an OpenCL object was not released");
  printf("released: every event and object\n");
}
#else
static void start_counting(void) {}
static void check_events_released(const char *form, size_t expected) {
  (void)form;
  (void)expected;
}
static void check_all_released(void) {}
#endif

#endif /* BENCH_KSXOCL_RELEASED_CHECK_H */
