# The data sets, truths and result checks of the main-road runs, shared by the Java and the C
# hosts (tests/server/jni/jni_tests.cmake, tests/server/hosts/hosts.cmake).
# The bundled 5.4 km set: truth the rover's surveyed point, compared over the first static
# segment (the first 34 s). Three checks on the decoded table (bounds some 30 % above the
# measured figures, or at the goal): every row of the segment (measured H rms 0.060-0.107 m, V
# rms 0.034-0.129 m over 32-33 rows by the two hosts, the one or two code-differential rows
# before the first fix at 0-1 s weighing most; H p95 0.021 m, its bound covers two such rows),
# its fixed rows (31-32 by either host's schedule, at least 26 asked: H rms 0.019 m, p95
# 0.020-0.021 m, V rms 0.024-0.025 m), the fixed rows over the whole run (357-358 of 362), and
# the last static segment (from 313 s, the rover stops at about 311.5 s) about its mean, the point
# below taken once from the C host's fixed rows there (unsurveyed): 45-47 rows, H rms 0.0024 m,
# max 0.0064 m by either host and at k = 1; H rms and p95 at the 0.2 m goal of the spread.
set(cssr ${ORBILINK_TEST_DATA_DIR}/cssrlib)
set(cssr_truth -3961953.019,3381199.022,3668915.417)
set(cssr_last_mean -3961937.642,3381230.608,3668902.665)
set(cssr_convert
  "rinex;${cssr}/3034265G.21O;${cssr}/SEPT265G.21O;${cssr}/SEPT2650.21P;-3959400.631,3385704.533,3667523.111")
set(ORBILINK_CSSR_ROAD_CHECK
  "--truth;${cssr_truth};--from;0;--to;34;--min-rows;362;--min-compared;30;--max-h-rms;0.14;--max-h95;0.40;--max-v-rms;0.17;--then;--truth;${cssr_truth};--from;0;--to;34;--statuses;4;--min-compared;26;--max-h-rms;0.025;--max-h95;0.03;--max-v-rms;0.033;--then;--truth;${cssr_truth};--from;0;--to;100000;--statuses;4;--min-compared;345;--then;--truth;${cssr_last_mean};--from;313;--to;100000;--min-compared;40;--max-h-rms;0.2;--max-h95;0.2")

# The u-blox M8P short baseline (read in place, skipped when absent): truth the mean of the
# rover's own fixed solutions. Its own label (main_job_m8p): the main job is the bundled set's.
# Fixed rows after 300 s against the goal of 3 cm H / 5 cm V (measured with GPS alone 946
# compared, H rms 0.011 m, p95 0.019-0.020 m, V rms 0.035-0.038 m; with GPS and GLONASS 954
# compared, H rms 0.012 m, p95 0.022 m, V rms 0.038 m): H rms and V rms some 30 % above the
# measured figures, H p95 at the goal. Before the inferred solution needed the epoch's figures to replace a fixed
# comparison solution, a rover-only displacement jump held the output for some 400 s with the
# filters run every data second (H rms 0.18 m, p95 0.27 m, V rms 0.17 m). Then each row against
# the receiver's row of the same second (its 1121 fixed seconds): measured 94.4 % of them fixed,
# none more than 10 cm off and 3 more than 5 cm (0.3 %), H p95 0.020-0.022 m, V rms
# 0.038-0.040 m; bounds at the goals (no row beyond 10 cm, 1 % beyond 5 cm, 90 % fixed) and H p95
# and V rms some 30 % above the figures. Since a fix starting a run must be strong (ratio 4) and
# the fast result reports fixes carried without their basis as float, two runs: first fix 142-162 s
# (128-136 s before), 90.8 and 92.6 % of its fixed seconds fixed, none more than 5 cm off, H p95
# 0.025 m, V rms 0.040 m: the fixed share's bound at 87 %, H p95's at 0.03 m.
set(m8p ${ORBILINK_SHARED_DATA_DIR}/jdesbonnet-m8p-rtk/run1-static)
set(ORBILINK_M8P_ROAD_CHECK
  "--truth-gga-fixed;${m8p}/rover-gga-solution.csv;--statuses;4;--from;300;--to;100000;--min-rows;1200;--min-compared;700;--max-h-rms;0.014;--max-h95;0.03;--max-v-rms;0.049;--then;--truth-gga;${m8p}/rover-gga-solution.csv;--date;2018-10-04;--statuses;4;--max-fixed-over-10cm;0;--max-fixed-over-5cm-pct;1;--min-fixed-at-fixed-pct;87;--max-h95;0.03;--max-v-rms;0.052")

# The M8P walking capture (2018-10-09, read in place, skipped when absent): the rover walked for
# 34 min. Each row against the receiver's own solution of the same second; its 621 fixed rows are
# the truth (centimetre level). Goals: no fixed row more than 10 cm (H) off, at most 1 % more than
# 5 cm, 90 % of its fixed seconds fixed by us. Before a fix that starts a run of fixes had to be
# strong (ratio 4), five runs (GPS and GLONASS, k = 10, the filter passes meeting other data times
# each run) gave 2, 3, 3, 37, 37 and 424 rows more than 10 cm off (a 3.4 m wrong fix taken at the
# first fix, 207 s, and held). With that rule, the fast result no longer publishing fixes carried
# without their basis, GLONASS bias states and GLONASS in the fix set, two runs: first fix 355-356 s;
# our fixed rows at its fixed seconds 503 (81.0 %), none more than 5 cm off; H rms 0.015 m, V rms
# 0.035 m; 40.0 % of all rows fixed; 2090 rows. The in-process replay at each of the ten phases of
# the filter passes spreads wider: 0-6 rows more than 10 cm off (at most 0.151 m) and 2-14 more than
# 5 cm, all where the receiver kept fixed on corrections 8-23 s old (its radio link had dropped; the
# base log we replay goes on) and the ten phases agree with each other within some 3 cm and not with
# the receiver; 48-83 % of its fixed seconds and 22-37 % of all rows fixed. Bounds on all its fixed
# seconds some 30 % beyond the worst phase, the fixed shares some 30 % below the runs. The second set
# takes only its fixed rows on corrections at most 5 s old (459 of the 621): the two runs fixed 400
# of them (87.1 %), none more than 5 cm off, H rms 0.014 m, V rms 0.033 m; bounds at the goals and
# some 30 % beyond the figures. Since a fix carried by eight satellites or more (TDF filter and
# comparison solution) keeps its status when the newest filter result is not fixed, four runs:
# first fix 355-368 s; 518, 524, 521, 506 of its fixed seconds fixed (81.5-84.4 %), 1 row more
# than 10 cm off (0.101-0.103 m) and 10-12 more than 5 cm (1.9-2.4 %), every one of them in the
# 13 s where its corrections were 8-20 s old; 40.9-41.9 % of all rows fixed. On fresh corrections
# 400, 405, 402, 393 (85.6-88.2 %), none more than 5 cm off, H rms 0.014 m. The fixed-share
# bounds stay some 30 % below the runs. Since the rover-only propagation marks a phase that the
# receiver flags as lost at the epoch and that jumps far off the Doppler prediction, the fast
# path's float carry survives the short outage at 1741-1750 s, and the 24 code rows at 1797-1820 s
# (2.6 m off) are float rows (0.23 m): two runs, 512 of its fixed seconds fixed, the rows not
# fixed there (109) H rms 0.755 and 0.754 m, p95 1.370 and 1.365 m (before: 1.41 / 3.19 m). Bounds
# at the goals, 1.0 and 2.0 m.
set(m8p_walk ${ORBILINK_SHARED_DATA_DIR}/jdesbonnet-m8p-rtk/walk-20181009)
set(ORBILINK_M8P_WALK_ROAD_CHECK
  "--truth-gga;${m8p_walk}/rover-gga-solution.csv;--date;2018-10-09;--statuses;4;--min-rows;2050;--max-fixed-over-10cm;8;--max-fixed-over-5cm-pct;6;--min-fixed-at-fixed-pct;57;--min-fixed-pct;28;--max-h-rms;0.026;--max-v-rms;0.05;--max-unfixed-h-rms;1.0;--max-unfixed-h95;2.0;--then;--truth-gga;${m8p_walk}/rover-gga-solution.csv;--date;2018-10-09;--truth-max-age;5;--statuses;4;--max-fixed-over-10cm;0;--max-fixed-over-5cm-pct;1;--min-fixed-at-fixed-pct;61;--max-h-rms;0.018;--max-v-rms;0.045")
