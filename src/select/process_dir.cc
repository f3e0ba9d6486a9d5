#include "select/process_dir.h"
// Not built yet.
void process_dir(dir_node*) {}
