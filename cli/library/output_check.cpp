#include "library/output_check.hpp"
