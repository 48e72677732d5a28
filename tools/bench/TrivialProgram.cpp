// The smallest Windows program: what starting any process costs under Wine.
int main() { return 0; }
