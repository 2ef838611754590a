// Process entry of the gateway (filled in as the modules land).
int main() { return 0; }
