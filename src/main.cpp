/*
 * Passes the process arguments to app_main and returns its exit status.
 */
#include "app_main.hpp"

int main(int argc, char** argv) { return nebrix::app_main(argc, argv); }
