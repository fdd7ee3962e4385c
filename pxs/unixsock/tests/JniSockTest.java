import com.quvera.kel.launcher.*;

import java.lang.reflect.InvocationTargetException;
import java.lang.reflect.Method;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;

// Drives the launcher natives from Java. One scenario per run (the first
// argument); every failed check prints a line starting with "FAIL" and the
// program ends with status 1 when any check failed.
public class JniSockTest {
    static int failures = 0;

    static void check(boolean ok, String what) {
        if (!ok) {
            failures++;
            System.out.println("FAIL " + what);
        }
    }

    static void checkEq(Object got, Object want, String what) {
        check(want == null ? got == null : want.equals(got), what + ": got [" + got + "] want [" + want + "]");
    }

    // Calls a native by name on an object of a launcher class; the Java
    // exception it raised is passed on unwrapped.
    static Object call(Object target, String name, Object... args) throws Exception {
        for (Method m : target.getClass().getMethods()) {
            if (!m.getName().equals(name) || m.getParameterCount() != args.length) continue;
            try {
                return m.invoke(target, args);
            } catch (InvocationTargetException e) {
                throw (Exception) e.getCause();
            }
        }
        throw new NoSuchMethodException(target.getClass().getSimpleName() + "." + name);
    }

    static String raised(Object target, String name, Object... args) {
        try {
            call(target, name, args);
            return null;
        } catch (Exception e) {
            return e.getClass().getName() + ": " + e.getMessage();
        }
    }

    static int callInt(Object target, String name, Object... args) throws Exception {
        return (Integer) call(target, name, args);
    }

    // --- sockets ------------------------------------------------------------------------

    static final Object[] SERVERS = {new NewLaunchListener(), new LauncherDashBoard(), new Communication()};
    static final Object[] CLIENTS = {new NewLaunchListener(), new LauncherDashBoard(), new Communication(),
                                     new LauncherGui()};

    static void sockets(Path dir) throws Exception {
        int round = 0;
        for (Object server : SERVERS) {
            for (Object client : CLIENTS) {
                String tag = server.getClass().getSimpleName() + "<-" + client.getClass().getSimpleName();
                String path = dir.resolve("s" + round++).toString();
                int listener = callInt(server, "newSocket");
                check(listener > 2, tag + " newSocket");
                checkEq(callInt(server, "newSocket", path, listener), 0, tag + " bind");
                checkEq(callInt(server, "listenSocket", 4, listener), 0, tag + " listen");
                int c = callInt(client, "newSocket");
                checkEq(callInt(client, "connectSocket", path, c), 0, tag + " connect");
                int s = callInt(server, "acceptSocket", listener);
                check(s > 2, tag + " accept");

                checkEq(callInt(client, "writeSocket", "hello \u00fc", 100, c), 8,
                        tag + " write clamps to the UTF-8 bytes");
                StringBuffer sb = new StringBuffer("<");
                checkEq(callInt(server, "readSocket", sb, 100, s), 8, tag + " read count");
                checkEq(sb.toString(), "<hello \u00fc", tag + " read appends");

                checkEq(callInt(server, "writeSocket", "\nline", 5, s), 5, tag + " write newline");
                sb = new StringBuffer();
                checkEq(callInt(client, "readSocket", sb, 100, c), 0, tag + " leading newline reads as 0");
                checkEq(sb.toString(), "\nline", tag + " newline data appended");

                checkEq(callInt(client, "writeSocket", "abcdef", 2, c), 2, tag + " write length");
                checkEq(callInt(client, "writeSocket", "abc", -5, c), 0, tag + " negative length sends nothing");
                sb = new StringBuffer();
                checkEq(callInt(server, "readSocket", sb, 1, s), 1, tag + " read at most length");
                checkEq(sb.toString(), "a", tag + " first byte");

                checkEq(callInt(client, "closeSocket", c), 0, tag + " close");
                sb = new StringBuffer();
                checkEq(callInt(server, "readSocket", sb, 100, s), 1, tag + " rest after close");
                sb = new StringBuffer();
                checkEq(callInt(server, "readSocket", sb, 100, s), 0, tag + " read after the peer closed");
                checkEq(sb.toString(), "", tag + " nothing appended after close");
                checkEq(raised(server, "writeSocket", "x", 1, s), "java.lang.Exception: Write failed",
                        tag + " write to a closed peer");
                callInt(server, "closeSocket", s);
                callInt(server, "closeSocket", listener);
            }
        }
        // Failures, for every class that has the native.
        String tooLong = dir.resolve("x".repeat(120)).toString();
        for (Object o : CLIENTS) {
            String tag = o.getClass().getSimpleName();
            checkEq(raised(o, "writeSocket", "x", 1, -1), "java.lang.Exception: Write failed", tag + " write bad fd");
            checkEq(raised(o, "readSocket", new StringBuffer(), 4, -1),
                    "java.lang.Exception: Read failed : Bad file descriptor", tag + " read bad fd");
            int fd = callInt(o, "newSocket");
            checkEq(raised(o, "connectSocket", dir.resolve("missing").toString(), fd),
                    "java.lang.Exception: Connect failed", tag + " connect to nothing");
            checkEq(raised(o, "connectSocket", tooLong, fd), "java.lang.Exception: Connect failed",
                    tag + " connect path too long");
            callInt(o, "closeSocket", fd);
            checkEq(callInt(o, "closeSocket", -1), -1, tag + " close bad fd");
        }
        for (Object o : SERVERS) {
            String tag = o.getClass().getSimpleName();
            int fd = callInt(o, "newSocket");
            checkEq(raised(o, "newSocket", tooLong, fd), "java.lang.Exception: New Socket Exception",
                    tag + " bind path too long");
            checkEq(raised(o, "listenSocket", 4, -1), "java.lang.Exception: Listen Failed", tag + " listen bad fd");
            checkEq(callInt(o, "acceptSocket", -1), -1, tag + " accept bad fd");
            callInt(o, "closeSocket", fd);
            String name = (String) call(o, "tempName");
            check(name != null && !name.isEmpty() && !Files.exists(Paths.get(name)), tag + " tempName " + name);
            check(!name.equals(call(o, "tempName")), tag + " tempName differs");
        }

        // Bytes of a byte array, clamped to the array; bytes that are no UTF-8
        // reach Java as replacement characters.
        Communication comm = new Communication();
        String path = dir.resolve("bytes").toString();
        int listener = comm.newSocket();
        comm.newSocket(path, listener);
        comm.listenSocket(1, listener);
        int c = comm.newSocket();
        comm.connectSocket(path, c);
        int s = comm.acceptSocket(listener);
        byte[] bad = {(byte) 0xff, 'a', 0, (byte) 0xc3};
        checkEq(comm.writeBytesToSocket(bad, 1000, c), 4, "writeBytesToSocket clamps to the array");
        checkEq(comm.writeBytesToSocket(bad, 1, c), 1, "writeBytesToSocket length");
        StringBuffer sb = new StringBuffer();
        checkEq(comm.readSocket(sb, 100, s), 5, "read raw bytes");
        checkEq(sb.toString(), "\uFFFDa\u0000\uFFFD\uFFFD", "invalid UTF-8 replaced");
        checkEq(comm.writeBytesToSocket(null, 3, c), 0, "null array sends nothing");
        checkEq(raised(comm, "writeBytesToSocket", bad, 1, -1), "java.lang.Exception: Write failed",
                "writeBytesToSocket bad fd");
        comm.closeSocket(c);
        comm.closeSocket(s);
        comm.closeSocket(listener);
    }

    // --- Exec -----------------------------------------------------------------------------

    // Waits until the child has ended (a zombie: the VM does not reap it) and
    // returns its exit status.
    static int exitStatus(int pid) throws Exception {
        Path stat = Paths.get("/proc/" + pid + "/stat");
        for (int i = 0; i < 1000; i++) {
            String text = new String(Files.readAllBytes(stat), StandardCharsets.US_ASCII);
            String[] fields = text.substring(text.lastIndexOf(')') + 2).trim().split(" ");
            if (fields[0].equals("Z")) return Integer.parseInt(fields[fields.length - 1]) >> 8;
            Thread.sleep(10);
        }
        return -1;
    }

    static boolean waitForFile(Path p) throws Exception {
        for (int i = 0; i < 1000 && !Files.exists(p); i++) Thread.sleep(10);
        return Files.exists(p);
    }

    static void exec(Path dir) throws Exception {
        Output out = new Output();
        int open = new Communication().newSocket();  // must not reach the child
        String script = "out=$1; shift; printf '<%s>\\n' \"$@\" > \"$out.tmp\"; ls /proc/$$/fd > \"$out.fd\"; "
                        + "mv \"$out.tmp\" \"$out\"";
        for (int n : new int[] {8, 9, 10, 11, 13}) {
            Path file = dir.resolve("exec" + n);
            List<String> args = new ArrayList<>(Arrays.asList("/bin/sh", "-c", script, "sh", file.toString()));
            List<String> expected = new ArrayList<>();
            for (int i = args.size(); i < n; i++) {
                String a = i == 5 ? "a b" : i == 6 ? "$HOME;`x`" : "arg" + i;
                args.add(a);
                expected.add("<" + a + ">");
            }
            int pid = out.Exec(args.toArray(new String[0]));
            check(pid > 0, "Exec " + n + " pid");
            checkEq(exitStatus(pid), 0, "Exec " + n + " exit status");
            if (n != 9) {
                check(waitForFile(file), "Exec " + n + " ran");
                checkEq(Files.readAllLines(file), expected, "Exec " + n + " arguments");
                List<String> fds = Files.readAllLines(Paths.get(file + ".fd"));
                check(!fds.contains(Integer.toString(open)),
                      "Exec " + n + " inherited descriptor " + open + " in " + fds);
            } else {
                check(!Files.exists(file) && !Files.exists(Paths.get(file + ".tmp")), "Exec 9 runs nothing");
            }
        }
        String[] missing = {"/nonexistent/program", "1", "2", "3", "4", "5", "6", "7"};
        checkEq(exitStatus(out.Exec(missing)), 0, "Exec of a missing program ends with 0");
        checkEq(out.Exec(new String[] {"/bin/true", null, "", "", "", "", "", ""}), -1, "Exec with a null entry");
        new Communication().closeSocket(open);
    }

    // --- display comparison -----------------------------------------------------------------

    static void sameDisplay() {
        Dashboard d = new Dashboard();
        Object[][] cases = {
            {"localhost:0.0", "localhost", true},
            {"localhost:1.0", "localhost:0.0", false},
            {"127.0.0.1:2.0", "localhost:2.0", true},
            {"localhost:0", "localhost", false},
            {":0.0", "", true},
            {"x".repeat(600), ":0.0", true},
            {"localhost:0.0", "host.invalid:0.0", false},
        };
        for (Object[] c : cases) {
            String a = (String) c[0];
            checkEq(d.isSameDisplay(a, (String) c[1]), c[2],
                    "isSameDisplay(" + a.substring(0, Math.min(20, a.length())) + ", " + c[1] + ")");
        }
    }

    // --- root-window properties -----------------------------------------------------------

    static void properties() throws Exception {
        NewLaunchListener listener = new NewLaunchListener();
        LauncherDashBoard dash = new LauncherDashBoard();
        Communication comm = new Communication();
        LauncherGui gui = new LauncherGui();

        listener.setUpAtom("/tmp/some socket", "WLN_TEST_LISTENER");
        checkEq(listener.exGetWindowProperty("WLN_TEST_LISTENER"), "/tmp/some socket", "listener property");
        dash.setUpAtom("/tmp/dash");
        checkEq(gui.exGetWindowProperty("PXS_DASHBOARD_SOCKET"), "/tmp/dash", "dashboard socket property");
        dash.PXSEnable();
        checkEq(comm.exGetWindowProperty("PXS_ENABLE"), "1", "PXS_ENABLE");
        checkEq(dash.exGetWindowProperty("WLN_TEST_NO_SUCH_ATOM_ANYWHERE"), null, "missing atom");
        checkEq(dash.exGetWindowProperty("WM_NAME"), null, "atom without property");
        checkEq(dash.exGetWindowProperty("WLN_TEST_INVALID_UTF8"), "\uFFFD\uFFFDok", "invalid UTF-8 property");

        listener.setUpAtom("gone soon", "WLN_TEST_DELETE");
        gui.exDeleteProperty("WLN_TEST_DELETE");
        checkEq(gui.exGetWindowProperty("WLN_TEST_DELETE"), null, "deleted by LauncherGui");
        listener.setUpAtom("gone too", "WLN_TEST_DELETE");
        dash.exDeleteProperty("WLN_TEST_DELETE");
        checkEq(gui.exGetWindowProperty("WLN_TEST_DELETE"), null, "deleted by LauncherDashBoard");
        dash.exDeleteProperty("WLN_TEST_NO_SUCH_ATOM_EITHER");

        comm.setUpAtom("/tmp/comm");
        checkEq(gui.exGetWindowProperty("PXS_DASHBOARD_SOCKET"), "/tmp/comm", "Communication.setUpAtom");
        comm.exDeleteProperty();
        checkEq(gui.exGetWindowProperty("PXS_DASHBOARD_SOCKET"), null, "Communication.exDeleteProperty");
        comm.setUpAtom("/tmp/final");

        // A request the server refuses is reported; the VM goes on.
        listener.setUpAtom("y".repeat(20 * 1024 * 1024), "WLN_TEST_TOO_BIG");
        checkEq(listener.exGetWindowProperty("WLN_TEST_TOO_BIG"), null, "refused property");
        checkEq(listener.exGetWindowProperty("WLN_TEST_LISTENER"), "/tmp/some socket",
                "still working after an X error");
    }

    // Without a display the property natives print and return.
    static void noDisplay() {
        LauncherDashBoard dash = new LauncherDashBoard();
        dash.setUpAtom("x");
        dash.PXSEnable();
        checkEq(dash.exGetWindowProperty("PXS_ENABLE"), null, "no display, no property");
        dash.exDeleteProperty("PXS_ENABLE");
    }

    public static void main(String[] args) throws Exception {
        Path dir = args.length > 1 ? Paths.get(args[1]) : Paths.get("/tmp");
        switch (args[0]) {
            case "sockets": sockets(dir); break;
            case "exec": exec(dir); break;
            case "sameDisplay": sameDisplay(); break;
            case "properties": properties(); break;
            case "noDisplay": noDisplay(); break;
            default:
                System.out.println("FAIL unknown scenario " + args[0]);
                failures++;
        }
        System.out.println(failures == 0 ? "OK" : failures + " failures");
        System.out.flush();
        System.exit(failures == 0 ? 0 : 1);
    }
}
