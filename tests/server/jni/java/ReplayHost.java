import com.velmar.posnav.GNSSConstantSettings;
import com.velmar.posnav.GNSSVarSettings;
import com.velmar.posnav.JResult;
import com.velmar.posnav.Orbilink;
import com.velmar.posnav.Quellio;

import java.io.IOException;
import java.io.PrintWriter;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Locale;

/**
 * The main road from Java: loads libOrbilink, starts the server through Orbilink with FIFOs in a
 * temporary directory, replays a schedule (tools/replay/schedule.h) into the input pipes through
 * Quellio paced by the data clock, reads and decodes the results on a reader thread (one frame
 * per DecodeResult call), ends the server and writes the decoded-result table
 * (tools/replay/result_table.h) for the checker. Prints the records per status, the fix share
 * and, given a truth, the H/V RMS.
 *
 * Usage: ReplayHost --clock <schedule> <k>   prints the ORBILINK_REPLAY_CLOCK value to run with
 *        ReplayHost <libOrbilink.so> <schedule> <k> <table> [X,Y,Z [from to]] [--pause-reader a,b] [--raw path]
 * (from and to: seconds after the schedule's start of the rows compared with the truth; with
 * --pause-reader the reader stops calling ReadResult from a to b data seconds after the start,
 * and the run then requires whole frames only and a record within 1 data second of the pause's end;
 * --raw saves every byte ReadResult gave to the file at path, for the results folder writer).
 * Exits 0 when the road ran (the bounds are the checker's), 1 when it did not.
 */
public final class ReplayHost {
    static final int FRAME_MAX = 1033;

    static final class Schedule {
        int roverFormat;
        double start;
        final List<double[]> timing = new ArrayList<>();  // {time, pipe}
        final List<byte[]> bytes = new ArrayList<>();
    }

    static Schedule readSchedule(Path path) throws IOException {
        ByteBuffer b = ByteBuffer.wrap(Files.readAllBytes(path)).order(ByteOrder.LITTLE_ENDIAN);
        byte[] magic = new byte[8];
        b.get(magic);
        if (!new String(magic, StandardCharsets.US_ASCII).equals("ORBLSCHD") || b.getInt() != 1)
            throw new IOException("not a replay schedule: " + path);
        Schedule s = new Schedule();
        s.roverFormat = b.getInt();
        s.start = b.getDouble();
        long count = b.getLong();
        for (long i = 0; i < count; ++i) {
            double t = b.getDouble();
            int pipe = b.get() & 0xFF;
            b.position(b.position() + 3);
            int n = b.getInt();
            if (n < 1 || n > 65536 || pipe > 2 || n > b.remaining()) throw new IOException("bad record " + i);
            byte[] data = new byte[n];
            b.get(data);
            s.timing.add(new double[] {t, pipe});
            s.bytes.add(data);
        }
        return s;
    }

    /** Reads the result pipe: the header line, then kyvo frames decoded one at a time. */
    static final class Reader extends Thread {
        final Orbilink engine;
        final Quellio pipes;
        final PrintWriter table;
        java.io.OutputStream raw;  // every byte read, or null
        volatile boolean stop;
        String header;
        long records, frames, garbage, bytesRead;
        final long[] byStatus = new long[9];
        final List<double[]> positions = new ArrayList<>();  // {gps s, status, lat, lon, h}
        long decodeNanos, decodeCalls;
        // Reader pause (data seconds after the start) and what followed it.
        double pauseFrom = -1, pauseTo = -1, k = 1;
        long t0;
        double firstAfterPause = -1;  // data seconds from the end of the pause to the next record
        private final byte[] pending = new byte[1 << 16];
        private int have;

        Reader(Orbilink engine, Quellio pipes, PrintWriter table) {
            super("result-reader");
            this.engine = engine;
            this.pipes = pipes;
            this.table = table;
        }

        @Override
        public void run() {
            byte[] buf = new byte[4096];
            int idle = 0;
            while (true) {
                double now = (System.nanoTime() - t0) / 1e9 * k;
                if (now >= pauseFrom && now < pauseTo && !stop) {
                    try {
                        Thread.sleep(5);
                    } catch (InterruptedException e) {
                        break;
                    }
                    continue;
                }
                int n = pipes.ReadResult(buf);
                if (n > 0) {
                    bytesRead += n;
                    if (raw != null) {
                        try {
                            raw.write(buf, 0, n);
                        } catch (IOException e) {
                            throw new java.io.UncheckedIOException(e);
                        }
                    }
                    if (have + n > pending.length) have = 0;  // never: frames are consumed as they come
                    System.arraycopy(buf, 0, pending, have, n);
                    have += n;
                    consume();
                    idle = 0;
                    continue;
                }
                if (stop && ++idle > 3) break;
                try {
                    Thread.sleep(5);
                } catch (InterruptedException e) {
                    break;
                }
            }
        }

        private void consume() {
            int at = 0;
            if (header == null) {
                int nl = -1;
                for (int i = 0; i < have; ++i)
                    if (pending[i] == '\n') {
                        nl = i;
                        break;
                    }
                if (nl < 0) return;
                header = new String(pending, 0, nl + 1, StandardCharsets.US_ASCII);
                at = nl + 1;
            }
            while (true) {
                while (at < have && (pending[at] & 0xFF) != 0x55) {
                    ++at;
                    ++garbage;
                }
                if (have - at < 6) break;
                if ((pending[at + 1] & 0xFF) != 0x2A || (pending[at + 2] & 0xFF) != 0xD3) {
                    ++at;
                    ++garbage;
                    continue;
                }
                int len = ((pending[at + 3] & 0xFF) << 8 | (pending[at + 4] & 0xFF)) + 9;
                if (len > FRAME_MAX) {
                    ++at;
                    ++garbage;
                    continue;
                }
                if (have - at < len) break;
                decodeFrame(Arrays.copyOfRange(pending, at, at + len));
                at += len;
            }
            System.arraycopy(pending, at, pending, 0, have - at);
            have -= at;
        }

        private void decodeFrame(byte[] frame) {
            ++frames;
            JResult r = new JResult();
            r.stat = -1;
            long d0 = System.nanoTime();
            JResult got = engine.DecodeResult(frame, frame.length, r);
            decodeNanos += System.nanoTime() - d0;
            ++decodeCalls;
            if (got == null || got.stat == -1) return;
            ++records;
            if (pauseTo > 0 && firstAfterPause < 0) {
                double now = (System.nanoTime() - t0) / 1e9 * k;
                if (now >= pauseTo) firstAfterPause = now - pauseTo;
            }
            byStatus[got.stat >= 0 && got.stat <= 7 ? got.stat : 8]++;
            table.printf(Locale.ROOT, "%d %.3f %d %.9f %.9f %.4f %d %.3f\n", got.week, got.sec, got.stat, got.lat,
                         got.lon, got.height, got.ns, got.age);
            if (got.stat == 1 || got.stat == 2 || got.stat == 4 || got.stat == 5)
                positions.add(new double[] {got.week * 604800.0 + got.sec, got.stat, got.lat, got.lon, got.height});
        }
    }

    /** WGS 84 geodetic latitude, longitude (degrees) and height of an ECEF position. */
    static double[] geodetic(double x, double y, double z) {
        final double a = 6378137.0, f = 1.0 / 298.257223563, e2 = f * (2.0 - f);
        double p = Math.hypot(x, y), lat = Math.atan2(z, p * (1.0 - e2)), h = 0.0;
        for (int i = 0; i < 10; ++i) {
            double n = a / Math.sqrt(1.0 - e2 * Math.sin(lat) * Math.sin(lat));
            h = p / Math.cos(lat) - n;
            lat = Math.atan2(z, p * (1.0 - e2 * n / (n + h)));
        }
        return new double[] {Math.toDegrees(lat), Math.toDegrees(Math.atan2(y, x)), h};
    }

    static double rms(List<Double> v) {
        double s = 0;
        for (double d : v) s += d * d;
        return v.isEmpty() ? Double.NaN : Math.sqrt(s / v.size());
    }

    public static void main(String[] args) throws Exception {
        if (args.length == 3 && args[0].equals("--clock")) {
            Schedule s = readSchedule(Paths.get(args[1]));
            System.out.println(String.format(Locale.ROOT, "%.3f,%s", s.start, args[2]));
            return;
        }
        double pauseFrom = -1, pauseTo = -1;
        String rawPath = null;
        if (args.length >= 2 && args[args.length - 2].equals("--raw")) {
            rawPath = args[args.length - 1];
            args = Arrays.copyOf(args, args.length - 2);
        }
        if (args.length >= 2 && args[args.length - 2].equals("--pause-reader")) {
            String[] ab = args[args.length - 1].split(",");
            pauseFrom = Double.parseDouble(ab[0]);
            pauseTo = Double.parseDouble(ab[1]);
            args = Arrays.copyOf(args, args.length - 2);
        }
        if (args.length != 4 && args.length != 5 && args.length != 7) {
            System.err.println("usage: ReplayHost --clock <schedule> <k> | <lib> <schedule> <k> <table> [X,Y,Z [from to]]");
            System.exit(2);
        }
        long wallStart = System.nanoTime();
        Schedule s = readSchedule(Paths.get(args[1]));
        double k = Double.parseDouble(args[2]);
        String clock = System.getenv("ORBILINK_REPLAY_CLOCK");
        String want = String.format(Locale.ROOT, "%.3f,%s", s.start, args[2]);
        if (clock == null || !clock.equals(want)) {
            System.err.println("run with ORBILINK_REPLAY_CLOCK=" + want);
            System.exit(2);
        }
        System.load(Paths.get(args[0]).toAbsolutePath().toString());

        Path dir = Files.createTempDirectory("orbilink-host");  // mode 0700
        GNSSConstantSettings cs = new GNSSConstantSettings(dir.resolve("rover").toString(), dir.resolve("base").toString(),
                dir.resolve("imu").toString(), dir.resolve("result").toString(), dir.toString());
        GNSSVarSettings vs = new GNSSVarSettings();
        vs.HorizontalSTD = 0.03f;
        vs.VerticalSTD = 0.05f;
        vs.roverFormat = (byte) s.roverFormat;
        Orbilink engine = new Orbilink();
        Quellio pipes = new Quellio();
        int failures = 0;
        int init = engine.InitRTK(cs, vs);
        if (init != 0) {
            System.err.println("InitRTK returned " + init);
            System.exit(1);
        }
        System.out.println("kernel " + engine.GetRTKKernelVersion() + " " + engine.GetRTKKernelVersionStr());

        long t0 = System.nanoTime();
        Thread server = new Thread(engine::RunRTK, "rtk-server");
        server.start();
        if (pipes.InitQuellio(cs) != 0) {
            System.err.println("InitQuellio failed");
            ++failures;
        }
        Path tablePath = Paths.get(args[3]);
        Reader reader;
        try (PrintWriter table = new PrintWriter(Files.newBufferedWriter(tablePath, StandardCharsets.US_ASCII))) {
            reader = new Reader(engine, pipes, table);
            if (rawPath != null) reader.raw = new java.io.BufferedOutputStream(Files.newOutputStream(Paths.get(rawPath)));
            reader.pauseFrom = pauseFrom;
            reader.pauseTo = pauseTo;
            reader.k = k;
            reader.t0 = t0;
            reader.start();

            long written = 0, short_ = 0, writeNanos = 0, writes = 0;
            for (int i = 0; i < s.bytes.size(); ++i) {
                double[] tp = s.timing.get(i);
                long due = t0 + (long) ((tp[0] - s.start) / k * 1e9);
                long wait = due - System.nanoTime();
                if (wait > 0) Thread.sleep(wait / 1000000, (int) (wait % 1000000));
                byte[] data = s.bytes.get(i);
                long w0 = System.nanoTime();
                int n = pipes.WriteData(data, data.length, (int) tp[1]);
                writeNanos += System.nanoTime() - w0;
                ++writes;
                if (n == data.length) written += n;
                else ++short_;
                if (!server.isAlive()) break;
            }
            // Let the last epochs through, then end the server from this thread.
            Thread.sleep((long) (3000 / k));
            boolean ran = server.isAlive();
            long e0 = System.nanoTime();
            int end = engine.EndRTK();
            long endNanos = System.nanoTime() - e0;
            server.join(10000);
            reader.stop = true;
            reader.join();
            if (reader.raw != null) reader.raw.close();
            double dataSeconds = (System.nanoTime() - t0) / 1e9 * k;
            System.out.printf(Locale.ROOT, "wrote %d bytes in %d calls (%d short), WriteData %.1f us per call%n", written, writes,
                              short_, writes > 0 ? writeNanos / 1e3 / writes : 0.0);
            System.out.printf(Locale.ROOT, "EndRTK %d after %.2f s host; server ran through the replay: %b%n", end, endNanos / 1e9, ran);
            if (!ran || end != 0) ++failures;
            if (server.isAlive()) {
                System.err.println("RunRTK did not return");
                ++failures;
            }
            String wantHeader = "%  GPST      ";
            if (reader.header == null || !reader.header.startsWith(wantHeader)) {
                System.err.println("no result header line");
                ++failures;
            }
            double hostSeconds = (System.nanoTime() - t0) / 1e9;
            System.out.printf(Locale.ROOT, "result bytes %d, frames %d, records %d (%.1f per host s over %.1f data s), "
                              + "bytes outside frames %d, DecodeResult %.1f us per call%n",
                              reader.bytesRead, reader.frames, reader.records, reader.records / hostSeconds, dataSeconds,
                              reader.garbage, reader.decodeCalls > 0 ? reader.decodeNanos / 1e3 / reader.decodeCalls : 0.0);
            if (reader.garbage > 0) ++failures;
            if (pauseTo > 0) {
                System.out.printf(Locale.ROOT, "reader paused %.0f..%.0f data s: first record %.2f data s after it%n", pauseFrom,
                                  pauseTo, reader.firstAfterPause);
                if (reader.firstAfterPause < 0 || reader.firstAfterPause > 1.0) ++failures;
            }
            StringBuilder st = new StringBuilder("records by status:");
            for (int i = 0; i < 9; ++i)
                if (reader.byStatus[i] > 0) st.append(' ').append(i == 8 ? "other" : Integer.toString(i)).append('=').append(reader.byStatus[i]);
            System.out.println(st);
            long positioned = reader.positions.size();
            System.out.printf(Locale.ROOT, "fix share %.3f (%d fixed of %d positioned)%n",
                              positioned > 0 ? reader.byStatus[4] / (double) positioned : 0.0, reader.byStatus[4], positioned);
            if (args.length >= 5) {
                String[] xyz = args[4].split(",");
                double[] truth = geodetic(Double.parseDouble(xyz[0]), Double.parseDouble(xyz[1]), Double.parseDouble(xyz[2]));
                double from = args.length == 7 ? s.start + Double.parseDouble(args[5]) : Double.NEGATIVE_INFINITY;
                double to = args.length == 7 ? s.start + Double.parseDouble(args[6]) : Double.POSITIVE_INFINITY;
                List<Double> hs = new ArrayList<>(), vs2 = new ArrayList<>();
                double m = Math.toRadians(1.0) * 6378137.0;
                for (double[] p : reader.positions) {
                    if (p[0] < from || p[0] > to) continue;
                    double dn = (p[2] - truth[0]) * m, de = (p[3] - truth[1]) * m * Math.cos(Math.toRadians(truth[0]));
                    hs.add(Math.hypot(dn, de));
                    vs2.add(p[4] - truth[2]);
                }
                System.out.printf(Locale.ROOT, "H rms %.3f m, V rms %.3f m over %d rows%n", rms(hs), rms(vs2), hs.size());
            }
        }
        System.out.printf(Locale.ROOT, "wall time %.1f s%n", (System.nanoTime() - wallStart) / 1e9);
        for (String f : new String[] {"rover", "base", "imu", "result"}) Files.deleteIfExists(dir.resolve(f));
        Files.deleteIfExists(dir);
        System.exit(failures == 0 ? 0 : 1);
    }
}
