#include "library/name_template.hpp"
