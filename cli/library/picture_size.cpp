#include "library/picture_size.hpp"
