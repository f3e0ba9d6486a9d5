/* Settings. Author: Hopper, Grace */
int get_timeout_value(void);
int get_retry_count(void);
int budget_value(void) { return get_limit_value() + get_timeout_value(); }
