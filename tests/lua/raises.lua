-- A script that fails: the runner reports it and exits with status 1.
error("deliberate")
