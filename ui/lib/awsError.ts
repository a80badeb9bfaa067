export interface AwsErrorReading {
  code: string;
  message: string;
  requestId?: string;
  hostId?: string;
  statusCode?: number;
  userArn?: string;
  missingPermission?: string;
  service?: string;
  isPermissionError: boolean;
  isSignatureError: boolean;
  isAccessDenied: boolean;
}

export interface AwsErrorDescription {
  title: string;
  description: string;
  variant: "destructive";
  details?: {
    userArn?: string;
    missingPermission?: string;
    service?: string;
    requestId?: string;
    hostId?: string;
  };
}

function xmlTag(text: string, tag: string): string | undefined {
  const match = new RegExp(`<${tag}>([\\s\\S]*?)</${tag}>`).exec(text);
  return match ? match[1] : undefined;
}

function permissionParts(
  text: string,
): Pick<AwsErrorReading, "userArn" | "missingPermission" | "service"> {
  // The ARN ends at a closing parenthesis or, in the usual sentence, at the next blank.
  const userArn = /User: ([^)\s]+)/.exec(text)?.[1];
  const perform = /perform: ([\s\S]*?)(?: because|$)/.exec(text);
  const missingPermission = perform
    ? perform[1]
        .trim()
        .replace(/[}"]+$/, "")
        .trim()
    : undefined;
  const service = missingPermission?.includes(":")
    ? missingPermission.split(":")[0]
    : undefined;
  return {
    userArn: userArn || undefined,
    missingPermission: missingPermission || undefined,
    service,
  };
}

export function parseAwsError(text: string): AwsErrorReading {
  const start: AwsErrorReading = {
    code: "Unknown",
    message: text,
    isPermissionError: false,
    isSignatureError: false,
    isAccessDenied: false,
  };
  try {
    const reading: AwsErrorReading = { ...start };
    const status = /AWS request failed: (\d+)/.exec(text);
    if (status) reading.statusCode = Number(status[1]);
    const errorBody = /<Error>[\s\S]*?<\/Error>/.exec(text)?.[0];
    const code = errorBody ? xmlTag(errorBody, "Code") : undefined;
    const message = errorBody ? xmlTag(errorBody, "Message") : undefined;
    if (errorBody && code !== undefined && message !== undefined) {
      reading.code = code.trim();
      reading.message = message.trim();
      const requestId = xmlTag(text, "RequestId");
      const hostId = xmlTag(text, "HostId");
      if (requestId) reading.requestId = requestId.trim();
      if (hostId) reading.hostId = hostId.trim();
      const lower = reading.message.toLowerCase();
      reading.isPermissionError =
        reading.code === "UnauthorizedOperation" ||
        reading.code === "AccessDenied" ||
        lower.includes("not authorized") ||
        lower.includes("not allowed");
      reading.isSignatureError =
        reading.code === "SignatureDoesNotMatch" ||
        reading.code === "InvalidSignature" ||
        lower.includes("signature");
      reading.isAccessDenied = reading.code === "AccessDenied";
      if (reading.isPermissionError)
        Object.assign(reading, permissionParts(reading.message));
      return reading;
    }
    if (text.includes("not authorized") || text.includes("AccessDenied")) {
      reading.code = "AccessDenied";
      reading.isPermissionError = true;
      reading.isAccessDenied = true;
      Object.assign(reading, permissionParts(text));
    }
    return reading;
  } catch {
    return start;
  }
}

export function describeAwsError(text: string): AwsErrorDescription {
  const e = parseAwsError(text);
  const details = {
    userArn: e.userArn,
    missingPermission: e.missingPermission,
    service: e.service,
    requestId: e.requestId,
    hostId: e.hostId,
  };
  const hasDetails = Object.values(details).some((v) => v !== undefined);
  const base = {
    variant: "destructive" as const,
    ...(hasDetails ? { details } : {}),
  };
  if (e.isPermissionError) {
    return {
      ...base,
      title: "Permission Denied",
      description: e.missingPermission
        ? `You don't have permission to perform: ${e.missingPermission}`
        : "You don't have the required permissions to perform this action.",
    };
  }
  if (e.isSignatureError) {
    return {
      ...base,
      title: "Authentication Error",
      description:
        "There was an issue with the request signature. Please check your credentials and try again.",
    };
  }
  if (e.isAccessDenied) {
    return {
      ...base,
      title: "Access Denied",
      description: "You don't have permission to access this resource.",
    };
  }
  if (e.code !== "Unknown")
    return { ...base, title: `AWS Error: ${e.code}`, description: e.message };
  return { ...base, title: "Error", description: text };
}
