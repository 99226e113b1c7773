/*
 * Hands over to run(), which leaves through std::exit(0) on success.
 */
#include "app/run.h"

int main() { vantilo::run(); }
