// The optional Access Analyzer ValidatePolicy check, signed with the page's app-wide sign-in.
// Its result is kept with the text and type that were sent and shown only while both match.
import { useCallback, useState } from "react";
import { useAwsAuth } from "../credentials/AwsAuthProvider";
import { validatePolicyWithAccessAnalyzer } from "../services";
import type { AwsFinding } from "./findings";
import { accessAnalyzerFailure } from "./findings";
import type { PolicyType } from "./model";

export interface AwsResult {
  text: string;
  type: PolicyType;
  findings: AwsFinding[];
}

export function useAwsCheck(text: string, type: PolicyType, region: string) {
  const auth = useAwsAuth();
  const [result, setResult] = useState<AwsResult | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const [running, setRunning] = useState(false);
  const signedIn = auth.isAuthenticated && auth.credentials !== null;

  const run = useCallback(async () => {
    if (!auth.credentials || running) return;
    setRunning(true);
    setFailure(null);
    const sent = { text, type };
    try {
      const findings = (await validatePolicyWithAccessAnalyzer(
        auth.credentials,
        region,
        sent.text,
        sent.type,
      )) as AwsFinding[];
      setResult({ ...sent, findings });
    } catch (error) {
      setFailure(accessAnalyzerFailure(error));
    } finally {
      setRunning(false);
    }
  }, [auth.credentials, region, running, text, type]);

  const current =
    result !== null && result.text === text && result.type === type;
  return { signedIn, running, failure, result, current, run };
}
