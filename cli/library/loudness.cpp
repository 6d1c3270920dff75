#include "library/loudness.hpp"
