# The agent and matching tests run against the local gate in-process.
set(MC_TEST_DEPS gate)
