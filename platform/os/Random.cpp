/*
 * Holds the one shared generator, built on first use with seed 1.
 */
#include "os/Random.h"

namespace OrvOs {

Random& engine_random() {
    static Random generator(1);
    return generator;
}

}  // namespace OrvOs
