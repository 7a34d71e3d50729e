import java.io.ByteArrayOutputStream;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.List;

/** Reads and writes the few messages of the wire schema that the checks look into. */
final class Wire {
  /** One field of a message: its number, and its value as a number or as bytes. */
  static final class Field {
    final int number;
    final long varint;
    final byte[] bytes;

    Field(int number, long varint, byte[] bytes) {
      this.number = number;
      this.varint = varint;
      this.bytes = bytes;
    }

    String text() {
      return new String(bytes, StandardCharsets.UTF_8);
    }
  }

  private Wire() {}

  /** The fields in order; varints and length-delimited fields only. */
  static List<Field> parse(byte[] message) {
    List<Field> fields = new ArrayList<>();
    int[] at = {0};
    while (at[0] < message.length) {
      long key = varint(message, at);
      int number = (int) (key >>> 3);
      if ((key & 7) == 0) {
        fields.add(new Field(number, varint(message, at), null));
      } else if ((key & 7) == 2) {
        int length = (int) varint(message, at);
        byte[] bytes = java.util.Arrays.copyOfRange(message, at[0], at[0] + length);
        at[0] += length;
        fields.add(new Field(number, 0, bytes));
      } else {
        throw new AssertionError("unexpected wire type " + (key & 7));
      }
    }
    return fields;
  }

  static List<Field> all(byte[] message, int number) {
    List<Field> found = new ArrayList<>();
    for (Field field : parse(message)) {
      if (field.number == number) found.add(field);
    }
    return found;
  }

  /** The last occurrence, as the schema's readers take it; null if absent. */
  static Field field(byte[] message, int number) {
    List<Field> found = all(message, number);
    return found.isEmpty() ? null : found.get(found.size() - 1);
  }

  static long number(byte[] message, int number) {
    Field found = field(message, number);
    return found == null ? 0 : found.varint;
  }

  private static long varint(byte[] message, int[] at) {
    long value = 0;
    for (int shift = 0; ; shift += 7) {
      byte next = message[at[0]++];
      value |= (long) (next & 0x7f) << shift;
      if ((next & 0x80) == 0) return value;
    }
  }

  /** Builds a message field by field. */
  static final class Builder {
    private final ByteArrayOutputStream out = new ByteArrayOutputStream();

    Builder varint(int number, long value) {
      put((long) number << 3);
      put(value);
      return this;
    }

    Builder bytes(int number, byte[] value) {
      put(((long) number << 3) | 2);
      put(value.length);
      out.write(value, 0, value.length);
      return this;
    }

    Builder text(int number, String value) {
      return bytes(number, value.getBytes(StandardCharsets.UTF_8));
    }

    byte[] build() {
      return out.toByteArray();
    }

    private void put(long value) {
      while ((value & ~0x7fL) != 0) {
        out.write((int) ((value & 0x7f) | 0x80));
        value >>>= 7;
      }
      out.write((int) value);
    }
  }
}
