import { describe, expect, it } from "vitest";
import { describeAwsError, parseAwsError } from "./awsError";

const xml = (code: string, message: string) =>
  `AWS request failed: 403 <?xml version="1.0"?><Response><Errors><Error><Code>${code}</Code><Message>${message}</Message></Error></Errors><RequestId>req-1</RequestId></Response>`;

describe("parseAwsError", () => {
  it("reads a plain permission sentence", () => {
    const text =
      "User: arn:aws:iam::123456789012:user/alice is not authorized to perform: ec2:DescribeVpcs because no identity-based policy allows the ec2:DescribeVpcs action";
    const e = parseAwsError(text);
    expect(e).toMatchObject({
      code: "AccessDenied",
      isPermissionError: true,
      isAccessDenied: true,
      isSignatureError: false,
      userArn: "arn:aws:iam::123456789012:user/alice",
      missingPermission: "ec2:DescribeVpcs",
      service: "ec2",
    });
    expect(describeAwsError(text)).toMatchObject({
      title: "Permission Denied",
      description: "You don't have permission to perform: ec2:DescribeVpcs",
    });
  });

  it("reads the XML body, status and request id", () => {
    const e = parseAwsError(xml("Throttling", " Rate exceeded "));
    expect(e).toMatchObject({
      code: "Throttling",
      message: "Rate exceeded",
      statusCode: 403,
      requestId: "req-1",
    });
    expect(e.isPermissionError || e.isSignatureError || e.isAccessDenied).toBe(
      false,
    );
  });

  it("strips trailing braces and quotes from the missing permission", () => {
    const e = parseAwsError(
      xml(
        "UnauthorizedOperation",
        'You are not authorized to perform: iam:ListRoles"}',
      ),
    );
    expect(e.missingPermission).toBe("iam:ListRoles");
    expect(e.service).toBe("iam");
  });

  it("answers the start value for a text that is not an AWS error", () => {
    expect(parseAwsError("disk full")).toEqual({
      code: "Unknown",
      message: "disk full",
      isPermissionError: false,
      isSignatureError: false,
      isAccessDenied: false,
    });
  });
});

describe("describeAwsError", () => {
  it.each([
    [
      xml(
        "SignatureDoesNotMatch",
        "The request signature we calculated does not match",
      ),
      "Authentication Error",
      "There was an issue with the request signature. Please check your credentials and try again.",
    ],
    [
      xml("Throttling", "Rate exceeded"),
      "AWS Error: Throttling",
      "Rate exceeded",
    ],
    [
      xml("AccessDenied", "Access Denied"),
      "Permission Denied",
      "You don't have the required permissions to perform this action.",
    ],
    ["something broke", "Error", "something broke"],
  ])("%#: %s", (text, title, description) => {
    expect(describeAwsError(text)).toMatchObject({
      title,
      description,
      variant: "destructive",
    });
  });
});
