package com.orvanta.stellix.tools;

import static org.junit.jupiter.api.Assertions.assertEquals;

import com.orvanta.stellix.tools.Options.Action;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/** What each command line asks for; the ones refused are StellixStatTest's. */
class OptionsTest {
    @ParameterizedTest(name = "[{0}]")
    @CsvSource(delimiter = '|', value = {
        // arguments               | action  | json  | interval ns    | count
        "''                        | SAMPLE  | false | 1000000000     | 1",
        "--json                    | SAMPLE  | true  | 1000000000     | 1",
        "--interval 2              | SAMPLE  | false | 2000000000     | -1",
        "--interval=0.2 --count=11 | SAMPLE  | false | 200000000      | 11",
        "--count 3                 | SAMPLE  | false | 1000000000     | 3",
        "2                         | SAMPLE  | false | 2000000000     | -1",
        "0.5 4 --json              | SAMPLE  | true  | 500000000      | 4",
        "--json 0 1                | SAMPLE  | true  | 0              | 1",
        "1 --count 1               | SAMPLE  | false | 1000000000     | 1",
        "0.0000000001              | SAMPLE  | false | 1              | -1",
        "9223372036                | SAMPLE  | false | 9223372036000000000 | -1",
        "-h                        | HELP    | false | 0              | 0",
        "--count 2 --help          | HELP    | false | 0              | 0",
        "-V                        | VERSION | false | 0              | 0",
        "--version                 | VERSION | false | 0              | 0",
    })
    void eachCommandLineAsksForThis(String args, Action action, boolean json, long intervalNanos, long count)
            throws Exception {
        Options options = Options.parse(args.isEmpty() ? new String[0] : args.split(" "));
        Format format = action != Action.SAMPLE ? null : json ? new JsonFormat()
                : count == 1 ? new TableFormat() : new IntervalFormat(Options.screenRows());
        assertEquals(new Options(action, format, intervalNanos, count, null), options);
    }
}
