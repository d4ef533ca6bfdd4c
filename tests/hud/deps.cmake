# The main menu's logout is checked against the local gate running in-process.
set(MC_TEST_DEPS gate)
