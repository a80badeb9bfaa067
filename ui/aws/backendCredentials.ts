// The snake_case credentials record the back end's AWS commands take.
import type { AwsKeys } from "./signer";

export interface BackendCredentials {
  access_key_id: string;
  secret_access_key: string;
  session_token?: string;
}

// No token travels as an absent field: the back end reads absent and null alike.
export function toBackendCredentials(keys: AwsKeys): BackendCredentials {
  const credentials: BackendCredentials = {
    access_key_id: keys.accessKeyId,
    secret_access_key: keys.secretAccessKey,
  };
  if (keys.sessionToken) credentials.session_token = keys.sessionToken;
  return credentials;
}
