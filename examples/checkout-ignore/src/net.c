/* Defines retry_count, which takes no arguments and returns the constant 3. */
int retry_count(void) { return 3; }
