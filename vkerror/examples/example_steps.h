/* What the four example programs share: the one way they print an error. */
#ifndef VKERROR_EXAMPLE_STEPS_H
#define VKERROR_EXAMPLE_STEPS_H

#include <stdio.h>

#ifdef VKERROR_EXAMPLE_WITH_GLIB
#include <glib.h>
#endif
#include "vkerror.h"

/* Every error of the examples lives in this domain. */
#define EXAMPLE_DOMAIN 1

static inline void example_print(const GError *error) {
  printf("[%u:%d] %s\n", error->domain, error->code, error->message);
}

#endif
