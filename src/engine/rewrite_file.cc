#include "engine/rewrite_file.h"
// Not built yet.
void rewrite_file(const file_node&) {}
