// The AWS shared credentials file, read by the page through the file-system plug-in.
import { errorText, invoke } from "../../lib/ipc";
import * as log from "../../lib/log";

export const DEFAULT_CREDENTIALS_PATH = "~/.aws/credentials";

export interface SharedProfile {
  name: string;
  credentials: { accessKeyId: string; secretAccessKey: string; sessionToken: string };
}

// Every profile in file order. Names are kept exactly as written between the brackets.
export function parseAwsCredentialsFile(text: string): SharedProfile[] {
  const profiles: SharedProfile[] = [];
  let current: SharedProfile | null = null;
  for (const raw of text.split("\n")) {
    const line = raw.replace(/\r$/, "").trim();
    if (line === "" || line.startsWith("#")) continue;
    const header = /^\[(.*)\]$/.exec(line);
    if (header) {
      if (current?.name) profiles.push(current);
      current = { name: header[1], credentials: { accessKeyId: "", secretAccessKey: "", sessionToken: "" } };
      continue;
    }
    if (!current) continue;
    const eq = line.indexOf("=");
    if (eq < 0) continue;
    const key = line.slice(0, eq).trim();
    const value = line.slice(eq + 1).trim();
    if (key === "" || /\s/.test(key) || value === "") continue;
    switch (key.toLowerCase()) {
      case "aws_access_key_id":
        current.credentials.accessKeyId = value;
        break;
      case "aws_secret_access_key":
        current.credentials.secretAccessKey = value;
        break;
      case "aws_session_token":
        current.credentials.sessionToken = value;
        break;
    }
  }
  if (current?.name) profiles.push(current);
  return profiles;
}

// Profiles with both an access key id and a secret key; never fails (an empty list instead).
export async function loadAwsCredentialsFile(path?: string): Promise<SharedProfile[]> {
  const file = path || DEFAULT_CREDENTIALS_PATH;
  void log.debug(`Looking for AWS credentials at: ${file}`);
  try {
    const exists = await invoke<boolean>("plugin:fs|exists", { path: file });
    if (!exists) {
      void log.error("AWS credentials file not found");
      return [];
    }
    const text = await invoke<string>("plugin:fs|read_text_file", { path: file });
    void log.debug("Successfully read AWS credentials file");
    const profiles = parseAwsCredentialsFile(text);
    void log.debug(`Parsed ${profiles.length} profiles from credentials file`);
    const valid = profiles.filter((p) => p.credentials.accessKeyId && p.credentials.secretAccessKey);
    void log.debug(`Found ${valid.length} valid profiles with access keys`);
    return valid;
  } catch (error) {
    void log.error(`Error loading AWS credentials: ${errorText(error)}`);
    return [];
  }
}
