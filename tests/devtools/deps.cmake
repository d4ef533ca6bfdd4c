set(MC_TEST_DEPS gate)
