# Runs one libFuzzer target as a test, in one of two ways:
#  - RUNS > 0: a fixed number of inputs from a fixed SEED, starting from the
#    seeds and the regression corpus alone (the scratch corpus is emptied
#    first), so the same commit decides the same way every time;
#  - otherwise SECONDS of fuzzing from a seed libFuzzer picks, growing the
#    build tree's corpus from run to run.
# Either way a finding fails the test, and the lines that replay it are
# printed with the finding.
#
#   cmake -DFUZZER=<program> -DTARGET=<name> -DRUNS=<n> -DSEED=<n> -DSECONDS=<n>
#         -DCORPUS=<folder new inputs go to> -DINPUTS=<folder>|<folder>...
#         -DARTIFACTS=<folder> [-DDICT=<file>] -P run_fuzzer.cmake
cmake_minimum_required(VERSION 3.25)

string(REPLACE "|" ";" inputs "${INPUTS}")
set(args -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix=${ARTIFACTS}/${TARGET}-)
if(DICT)
  list(APPEND args -dict=${DICT})
endif()
if(RUNS GREATER 0)
  # A corpus grown by an earlier run would change which inputs this one makes.
  file(REMOVE_RECURSE ${CORPUS})
  # The starting inputs by name, not in the order a folder lists them (which
  # differs between file systems): libFuzzer keeps that order among inputs
  # of one size.
  set(seed_inputs "")
  foreach(dir IN LISTS inputs)
    file(GLOB files LIST_DIRECTORIES false ${dir}/*)
    list(SORT files)
    list(APPEND seed_inputs ${files})
  endforeach()
  string(REPLACE ";" "," seed_inputs "${seed_inputs}")
  file(WRITE ${CORPUS}.inputs "${seed_inputs}")
  set(inputs "")
  # Without the values of compares as mutations: among them are addresses,
  # which move with the length of the paths the run is given (a clone in
  # another folder), and a fixed run must make the same inputs anywhere.
  list(APPEND args -seed=${SEED} -runs=${RUNS} -reload=0 -use_cmp=0 -seed_inputs=@${CORPUS}.inputs)
else()
  list(APPEND args -max_total_time=${SECONDS})
endif()
file(MAKE_DIRECTORY ${CORPUS} ${ARTIFACTS})

# A fixed run also fixes the address layout where setarch can, for what
# addresses still decide (the order of containers keyed by them).
set(launcher "")
if(RUNS GREATER 0)
  find_program(SETARCH setarch)
  if(SETARCH)
    execute_process(COMMAND ${SETARCH} -R true RESULT_VARIABLE no_aslr_rc OUTPUT_QUIET ERROR_QUIET)
    if(no_aslr_rc EQUAL 0)
      set(launcher ${SETARCH} -R)
    endif()
  endif()
endif()
execute_process(COMMAND ${launcher} ${FUZZER} ${args} ${CORPUS} ${inputs}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
message("${out}")
if(rc EQUAL 0)
  return()
endif()

string(REGEX MATCH "INFO: Seed: [0-9]+" seed_line "${out}")
string(REGEX MATCH "Test unit written to ([^\n]+)" unit_line "${out}")
set(unit "${CMAKE_MATCH_1}")
set(replay "")
if(unit)
  string(APPEND replay "  replay the finding:  ${FUZZER} ${unit}\n"
                       "  keep it as a test:   cp ${unit} fuzz/regressions/${TARGET}/<what it found>\n")
endif()
if(RUNS GREATER 0)
  string(APPEND replay "  the whole run again:  ${CMAKE_COMMAND} -DFUZZER=${FUZZER} -DTARGET=${TARGET} "
                       "-DRUNS=${RUNS} -DSEED=${SEED} -DCORPUS=${CORPUS} \"-DINPUTS=${INPUTS}\" "
                       "-DARTIFACTS=${ARTIFACTS} -DDICT=${DICT} -P ${CMAKE_CURRENT_LIST_FILE}\n")
else()
  # The corpus has grown since it started: the finding, not the seed, replays it.
  string(APPEND replay "  (${seed_line} for this run)\n")
endif()
message(FATAL_ERROR "fuzz target ${TARGET} found a fault (exit ${rc}):\n${replay}")
