import java.lang.reflect.InvocationTargetException;
import java.util.Arrays;
import java.util.Objects;

/** Runs the one check that the command line names, "Class.method", and holds the assertions. */
final class Check {
  static final String CLUSTER = System.getProperty("cluster");

  static final int EPERM = 1;
  static final int ENOENT = 2;
  static final int EIO = 5;
  static final int EEXIST = 17;
  static final int EINVAL = 22;
  static final int EBADMSG = 74;

  interface Action {
    void run() throws Exception;
  }

  private static String[] arguments;

  private Check() {}

  public static void main(String[] commandLine) throws Exception {
    arguments = commandLine;
    String[] name = commandLine[0].split("\\.");
    try {
      Class.forName(name[0]).getDeclaredMethod(name[1]).invoke(null);
    } catch (InvocationTargetException failure) {
      failure.getCause().printStackTrace();
      System.exit(1);
    }
    System.exit(0);
  }

  static String arg(int index) {
    return arguments[index + 1];
  }

  static int argCount() {
    return arguments.length - 1;
  }

  static void that(boolean holds) {
    equal(holds, true);
  }

  static void equal(long actual, long expected) {
    equal((Object) actual, (Object) expected);
  }

  /** Compares arrays by their elements. */
  static void equal(Object actual, Object expected) {
    if (!Objects.deepEquals(actual, expected)) {
      throw new AssertionError(
          "got, and expected: " + Arrays.deepToString(new Object[] {actual, expected}));
    }
  }

  /** Gives the message of the exception. */
  static String thrown(Class<? extends Exception> type, Action action) {
    try {
      action.run();
    } catch (Exception exception) {
      equal(exception.getClass(), type);
      return exception.getMessage();
    }
    throw new AssertionError("expected " + type.getName());
  }
}
