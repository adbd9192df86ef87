// Answers of the backup service's commands for the browser tests, and the
// steps that bring a test to the service's screen.

export const SIGNED_IN = {
  available: true,
  user_id: "u-42",
  user_email: "ana@example.com",
  user_name: "Ana María López",
  discord_linked: false,
  has_api_token: true,
  expires_at: 1893456000,
};

export const START = {
  verification_id: "ver-1",
  user_id: "u-42",
  user_email: "ana@example.com",
  user_name: "Ana María López",
  user_avatar: null,
  discord_avatar: null,
  discord_linked: false,
};

export function candidate(fields) {
  return {
    id: fields.id,
    name: fields.name ?? `Base ${fields.id}`,
    db_type: fields.db_type ?? "mysql",
    host: fields.host ?? "db.example",
    port: fields.port ?? 3306,
    user: fields.user ?? "app",
    password: fields.password ?? "s3cret",
    database: fields.database === undefined ? fields.id : fields.database,
  };
}

export function backup(fields) {
  return {
    id: fields.id,
    database_name: fields.database_name ?? null,
    db_name: fields.db_name ?? null,
    name: fields.name ?? null,
    size: fields.size ?? 2048,
    created_at: fields.created_at ?? "2026-03-05T10:07:00Z",
    status: fields.status ?? "completed",
    type: fields.type ?? null,
    backup_type: fields.backup_type ?? null,
    is_emergency: fields.is_emergency ?? false,
    error_message: fields.error_message ?? null,
    file_path: null,
    backup_location: null,
  };
}

export function plan(fields = {}) {
  return {
    max_databases: 3,
    current_count: 1,
    can_add_more: true,
    has_active_plan: true,
    plan_name: "Pro",
    ...fields,
  };
}

export function cloudData({ backups = [], databases = [], plan: p = plan() } = {}) {
  return { backups, databases, plan: p };
}

/** Handlers of a signed-in account whose data loads from `data`. */
export function signedIn(data = cloudData(), session = SIGNED_IN) {
  return {
    tessarond_get_session: () => session,
    tessarond_load_data: () => data,
  };
}

export const toastText = (page, text) => page.getByTestId("toast-message").filter({ hasText: text });

/** Opens the service's screen and, when given, one of its sub-tabs. */
export async function openCloud(page, subTab) {
  await page.getByRole("tab", { name: "Tessarond", exact: true }).click();
  await page.locator('[data-screen="CloudView"]').waitFor();
  if (subTab) await page.locator(`[role="tab"][data-sub-view="${subTab}"]`).click();
}

/** Pastes a text into an input as the clipboard would. */
export async function paste(locator, text) {
  await locator.evaluate((el, t) => {
    const data = new DataTransfer();
    data.setData("text", t);
    el.dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }));
  }, text);
}

export async function codeDigits(page) {
  return page.getByTestId("code-boxes").locator("input").evaluateAll((els) => els.map((e) => e.value));
}

/** The kind of the shown toast holding `text`. */
export async function toastType(page, text) {
  const message = toastText(page, text);
  await message.waitFor();
  return message.locator("xpath=ancestor::*[@data-toast-type][1]").getAttribute("data-toast-type");
}
