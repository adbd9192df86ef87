const LONG = new Intl.DateTimeFormat("es-ES", { day: "numeric", month: "long", year: "numeric" });
const SHORT = new Intl.DateTimeFormat("es-ES", { day: "numeric", month: "short", year: "numeric" });

/** A session's expiry (Unix seconds) as a date: the month by name, in full or short. */
export function expiryDate(seconds: number, month: "long" | "short"): string {
  return (month === "long" ? LONG : SHORT).format(new Date(seconds * 1000));
}
