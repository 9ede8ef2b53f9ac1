import com.velmar.posnav.GNSSConstantSettings;
import com.velmar.posnav.GNSSVarSettings;
import com.velmar.posnav.JResult;
import com.velmar.posnav.Orbilink;
import com.velmar.posnav.Quellio;

import java.io.FileInputStream;
import java.io.InputStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.Arrays;
import java.util.Random;

/**
 * The native methods of Orbilink and Quellio from Java, run under -Xcheck:jni.
 *
 * Usage: JniCases <libOrbilink.so> [--no-gti]
 * With --no-gti the class path holds a GNSSVarSettings without gtiFlag: InitRTK must return -1
 * with NoSuchFieldError pending. Cases that need a running server are reported skipped when the
 * server cannot start. Exits 1 when a case fails.
 */
public final class JniCases {
    static int failed, passed, skipped;

    static void check(boolean ok, String what) {
        if (ok) {
            ++passed;
        } else {
            ++failed;
            System.out.println("FAILED: " + what);
        }
    }

    /** The folders tempDir made, removed with what they hold when the program ends. */
    static final java.util.List<Path> tempDirs = new java.util.ArrayList<>();

    static {
        Runtime.getRuntime().addShutdownHook(new Thread(() -> {
            for (Path d : tempDirs) {
                try (java.util.stream.Stream<Path> files = Files.walk(d)) {
                    files.sorted(java.util.Comparator.reverseOrder()).forEach(f -> f.toFile().delete());
                } catch (java.io.IOException | java.io.UncheckedIOException e) {
                    System.err.println("cannot remove " + d + ": " + e);
                }
            }
        }));
    }

    static Path tempDir() throws Exception {
        Path d = Files.createTempDirectory("orbilink-jni");
        synchronized (tempDirs) {
            tempDirs.add(d);
        }
        return d;
    }

    static GNSSConstantSettings pipesIn(Path dir) {
        return new GNSSConstantSettings(dir.resolve("rover").toString(), dir.resolve("base").toString(),
                dir.resolve("imu").toString(), dir.resolve("result").toString(), dir.toString());
    }

    static GNSSVarSettings settings(double elevation, byte roverFormat) {
        GNSSVarSettings v = new GNSSVarSettings();
        v.ElevationMask = elevation;
        v.SampleGap = 0.5;
        v.HorizontalSTD = 0.1f;
        v.VerticalSTD = 0.2f;
        v.FixAccMode = 1;
        v.BroadFlag = (byte) 200;
        v.roverFormat = roverFormat;
        return v;
    }

    static final Orbilink engine = new Orbilink();
    static final Quellio pipes = new Quellio();

    // ---- without a server ---------------------------------------------------------------------

    static void version() {
        check(engine.GetRTKKernelVersion() == 565, "kernel version 565");
        String s = engine.GetRTKKernelVersionStr();
        check(s != null && s.length() == 15, "version text of 15 characters: " + s);
    }

    static void settingsStoredEvenWhenAPipeFails() throws Exception {
        Path dir = tempDir();
        GNSSConstantSettings cs = pipesIn(dir);
        cs.roverFIFO = dir.resolve("missing/rover").toString();
        check(engine.InitRTK(cs, settings(12.5, (byte) 1)) == -4, "rover pipe in a missing directory: -4");
        GNSSVarSettings got = new GNSSVarSettings();
        engine.GetVarRTK(got);
        check(got.ElevationMask == 12.5 && got.SampleGap == 0.5 && got.HorizontalSTD == 0.1f && got.VerticalSTD == 0.2f
                && got.FixAccMode == 1 && got.BroadFlag == (byte) 200 && got.gtiFlag == 0,
              "settings stored although the rover pipe failed");
        check(got.roverFormat == 1, "GetVarRTK reports roverFormat 1");
        engine.InitRTK(pipesIn(dir), settings(0, (byte) 0));
        engine.GetVarRTK(got);
        check(got.roverFormat == 0, "roverFormat back to 0");
    }

    static void existingPaths() throws Exception {
        // Each existing path that is not a private FIFO of this user gives its pipe's code and
        // stays as it was.
        String[] names = {"rover", "base", "imu", "result"};
        int[] codes = {-4, -5, -7, -6};
        for (int i = 0; i < 4; ++i) {
            Path dir = tempDir();
            Path p = dir.resolve(names[i]);
            byte[] content = "not a pipe\n".getBytes(StandardCharsets.US_ASCII);
            Files.write(p, content);
            int got = engine.InitRTK(pipesIn(dir), settings(0, (byte) 0));
            check(got == codes[i], "regular file as " + names[i] + " pipe: " + got);
            check(Arrays.equals(Files.readAllBytes(p), content) && Files.isRegularFile(p), names[i] + " file unchanged");
        }
        Path dir = tempDir();
        Path open = dir.resolve("base");
        new ProcessBuilder("mkfifo", "-m", "0666", open.toString()).start().waitFor();
        check(engine.InitRTK(pipesIn(dir), settings(0, (byte) 0)) == -5, "FIFO others may open refused");
        Files.setPosixFilePermissions(open, PosixFilePermissions.fromString("rw-------"));
        check(engine.InitRTK(pipesIn(dir), settings(0, (byte) 0)) == 0, "own private FIFO accepted");
        check(Files.getPosixFilePermissions(dir.resolve("rover")).equals(PosixFilePermissions.fromString("rw-------")),
              "pipes made 0600");
    }

    static void decodeWithoutServer() {
        JResult r = new JResult();
        r.week = 7;
        check(engine.DecodeResult(new byte[0], 0, r) == null, "empty array: null");
        check(engine.DecodeResult(null, 5, r) == null, "null array: null");
        byte[] junk = new byte[131];
        JResult got = engine.DecodeResult(junk, junk.length, r);
        check(got == r && r.week == 7, "no server: the object unchanged");
        check(engine.EndRTK() == -1, "EndRTK without a server: -1");
        check(engine.EndRTK() == -1, "EndRTK again: -1");
        check(engine.InitResultDecoder() == 0, "InitResultDecoder 0");
        engine.SendResultFIFODefault();
        engine.EndResultDecoder();
    }

    static byte[] readPipe(Path p, int n) throws Exception {
        try (InputStream in = new FileInputStream(p.toFile())) {
            byte[] b = new byte[n];
            int at = 0;
            while (at < n) {
                int r = in.read(b, at, n - at);
                if (r < 0) break;
                at += r;
            }
            return Arrays.copyOf(b, at);
        }
    }

    static void writes() throws Exception {
        Path dir = tempDir();
        GNSSConstantSettings cs = pipesIn(dir);
        check(engine.InitRTK(cs, settings(0, (byte) 0)) == 0, "InitRTK in a fresh directory");
        check(pipes.InitQuellio(cs) == 0, "InitQuellio opens the four pipes before any server");
        byte[] data = new byte[50];
        new Random(1).nextBytes(data);
        check(pipes.WriteData(data, 50, 3) == 0, "type 3 writes nothing: 0");
        check(pipes.WriteData(data, 0, 0) == 0, "len 0: 0");
        for (int type = 0; type < 3; ++type) {
            check(pipes.WriteData(data, 100, type) == 50, "len 100 over 50 bytes writes 50 (type " + type + ")");
            Path p = dir.resolve(new String[] {"rover", "base", "imu"}[type]);
            check(Arrays.equals(readPipe(p, 50), data), "the 50 bytes arrive whole (type " + type + ")");
        }
        // Nobody reads: the pipe fills; WriteData waits at most about a second and reports what
        // went in.
        byte[] big = new byte[200000];
        long t0 = System.nanoTime();
        int n = pipes.WriteData(big, big.length, 1);
        double s = (System.nanoTime() - t0) / 1e9;
        check(n > 0 && n < big.length && s < 1.6, "full pipe: " + n + " bytes after " + s + " s");
        t0 = System.nanoTime();
        n = pipes.WriteData(data, data.length, 1);
        s = (System.nanoTime() - t0) / 1e9;
        check(n < 0 && s < 1.6, "still full: negative (" + n + ") after " + s + " s");
        // A path of 300 characters is refused and not opened.
        GNSSConstantSettings longer = pipesIn(dir);
        char[] c = new char[300];
        Arrays.fill(c, 'b');
        longer.baseFIFO = dir.resolve(new String(c, 0, 200)).toString() + new String(c, 0, 100);
        check(pipes.InitQuellio(longer) == 1, "300-character base path: 1");
    }

    static void noGti() {
        Path dir;
        try {
            dir = tempDir();
        } catch (Exception e) {
            check(false, "temp dir");
            return;
        }
        boolean thrown = false;
        int got = 0;
        try {
            got = engine.InitRTK(pipesIn(dir), new GNSSVarSettings());
        } catch (NoSuchFieldError e) {
            thrown = e.getMessage() != null && e.getMessage().contains("gtiFlag");
        }
        check(thrown, "GNSSVarSettings without gtiFlag: NoSuchFieldError for gtiFlag (got " + got + ")");
    }

    // ---- with a server -------------------------------------------------------------------------

    static int readSome(byte[] into, int at, long waitMs) throws InterruptedException {
        byte[] buf = new byte[4096];
        long end = System.currentTimeMillis() + waitMs;
        while (System.currentTimeMillis() < end) {
            int n = pipes.ReadResult(buf);
            if (n > 0) {
                int m = Math.min(n, into.length - at);
                System.arraycopy(buf, 0, into, at, m);
                return m;
            }
            Thread.sleep(10);
        }
        return 0;
    }

    static void withServer() throws Exception {
        Path dir = tempDir();
        GNSSConstantSettings cs = pipesIn(dir);
        check(engine.InitRTK(cs, settings(0, (byte) 0)) == 0, "InitRTK before the run");
        check(pipes.InitQuellio(cs) == 0, "InitQuellio before the run");
        Thread run = new Thread(engine::RunRTK, "run");
        run.start();
        run.join(1500);
        if (!run.isAlive()) {
            System.out.println("SKIPPED: the server does not start here (RunRTK returned at once); its cases are not run");
            skipped += 6;
            return;
        }
        // A second RunRTK returns at once; InitRTK during the run returns 0 and changes nothing.
        Thread second = new Thread(engine::RunRTK, "second");
        long t0 = System.nanoTime();
        second.start();
        second.join(2000);
        check(!second.isAlive() && (System.nanoTime() - t0) < 1.5e9, "second RunRTK returns at once");
        check(engine.InitRTK(cs, settings(5, (byte) 1)) == 0, "InitRTK while running: 0");
        GNSSVarSettings during = new GNSSVarSettings();
        engine.GetVarRTK(during);
        check(during.roverFormat == 0, "InitRTK while running leaves roverFormat 0");

        // The result pipe: the header line, then the start records (empty, then all-zero).
        byte[] got = new byte[8192];
        int have = 0;
        long end = System.currentTimeMillis() + 3000;
        while (System.currentTimeMillis() < end && have < 400) have += readSome(got, have, 200);
        String text = new String(got, 0, have, StandardCharsets.US_ASCII);
        int nl = text.indexOf('\n');
        check(nl > 0 && text.startsWith("%  GPST      "), "ReadResult first gives the header line");
        if (nl > 0 && have >= nl + 1 + 2 * 131) {
            byte[] two = Arrays.copyOfRange(got, nl + 1, nl + 1 + 2 * 131);
            JResult r = new JResult();
            r.stat = -1;
            JResult d = engine.DecodeResult(two, two.length, r);
            check(d == r && r.stat == 0, "two frames (status 7, then 0): the second record, stat " + r.stat);
        } else {
            check(false, "two start records after the header (" + have + " bytes)");
        }
        // Bad bytes on every input pipe: the server keeps running.
        Random rnd = new Random(7);
        for (int type = 0; type < 3; ++type) {
            byte[] junk = new byte[3000];
            rnd.nextBytes(junk);
            check(pipes.WriteData(junk, junk.length, type) == junk.length, "bad bytes written, type " + type);
        }
        Thread.sleep(1500);
        check(run.isAlive(), "server alive after bad bytes");

        // EndRTK from a third thread while WriteData flows: no write blocks past its wait.
        final double[] longest = {0};
        final boolean[] stop = {false};
        Thread writer = new Thread(() -> {
            byte[] junk = new byte[1000];
            while (!stop[0]) {
                long w0 = System.nanoTime();
                pipes.WriteData(junk, junk.length, 0);
                longest[0] = Math.max(longest[0], (System.nanoTime() - w0) / 1e9);
            }
        }, "writer");
        writer.start();
        final int[] endStat = {99};
        Thread ender = new Thread(() -> endStat[0] = engine.EndRTK(), "ender");
        ender.start();
        ender.join(10000);
        run.join(10000);
        Thread.sleep(1500);  // writes into a pipe nobody reads any more
        stop[0] = true;
        writer.join();
        check(endStat[0] == 0, "EndRTK from a third thread: 0");
        check(!run.isAlive(), "RunRTK returned");
        check(longest[0] < 1.6, "no WriteData past its wait: longest " + longest[0] + " s");
        check(engine.EndRTK() == -1, "EndRTK twice: -1");
        JResult r = new JResult();
        r.week = 3;
        check(engine.DecodeResult(new byte[131], 131, r) == r && r.week == 3, "DecodeResult after EndRTK: unchanged");
    }

    public static void main(String[] args) throws Exception {
        System.load(Path.of(args[0]).toAbsolutePath().toString());
        if (args.length > 1 && args[1].equals("--no-gti")) {
            noGti();
        } else {
            version();
            settingsStoredEvenWhenAPipeFails();
            existingPaths();
            decodeWithoutServer();
            writes();
            withServer();
        }
        System.out.println("JniCases: " + passed + " passed, " + failed + " failed, " + skipped + " skipped");
        System.exit(failed == 0 ? 0 : 1);
    }
}
