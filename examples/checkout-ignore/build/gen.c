/* Plain text rather than C, holding the name retry_count once. */
generated from retry_count
