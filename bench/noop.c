/* The floor of any process start: a static program that does nothing. */
int main(void) { return 0; }
