/*
 * Placeholder bodies: adding returns null, and extracting leaves both outputs untouched.
 */
#include "select/file_spec.h"
// Not built yet.
file_spec* add_file_spec(char, std::string_view) { return nullptr; }
void extract_name(std::string_view, std::string*, std::string*) {}
