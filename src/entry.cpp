/*
 * Installs the default platform backend, then hands control to run_app.
 */
#include "platform/backend.h"
#include "program.h"

int main() {
    platform::install_default_backend();
    tovel_desktop::run_app();
}
