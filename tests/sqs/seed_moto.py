#!/usr/bin/env python3
"""Seeds moto for the SQS tests through boto3 and prints what it made as JSON.

Usage: seed_moto.py ENDPOINT [ACCESS_KEY SECRET_KEY]
Queues: "orders" (redrive to "orders-dlq", a public policy, tags, a Lambda trigger), "orders-dlq"
(redrive-allow by queue, two messages), "events.fifo" (content-based dedup), "kms" (a KMS key,
a disabled trigger); a Lambda function "worker" (timeout 60) and metric data for "orders".
"""
import datetime
import io
import json
import sys
import zipfile

import boto3

endpoint = sys.argv[1]
key, secret = (sys.argv[2], sys.argv[3]) if len(sys.argv) > 3 else ("testing", "testing")
kw = dict(endpoint_url=endpoint, region_name="us-east-1", aws_access_key_id=key,
          aws_secret_access_key=secret)
sqs = boto3.client("sqs", **kw)
lam = boto3.client("lambda", **kw)
iam = boto3.client("iam", **kw)
cw = boto3.client("cloudwatch", **kw)

urls, arns = {}, {}


def make(name, attributes=None, tags=None):
    args = {"QueueName": name, "Attributes": attributes or {}}
    if tags:
        args["tags"] = tags
    urls[name] = sqs.create_queue(**args)["QueueUrl"]
    arns[name] = sqs.get_queue_attributes(QueueUrl=urls[name],
                                          AttributeNames=["QueueArn"])["Attributes"]["QueueArn"]


make("orders-dlq", {"MessageRetentionPeriod": "1209600"})
make("orders", {"VisibilityTimeout": "30",
                "RedrivePolicy": json.dumps({"deadLetterTargetArn": arns["orders-dlq"],
                                             "maxReceiveCount": 3})},
     tags={"team": "core", "Env": "prod", "env-old": "x"})
sqs.set_queue_attributes(QueueUrl=urls["orders-dlq"], Attributes={
    "RedriveAllowPolicy": json.dumps({"redrivePermission": "byQueue",
                                      "sourceQueueArns": [arns["orders"]]})})
sqs.set_queue_attributes(QueueUrl=urls["orders"], Attributes={"Policy": json.dumps({
    "Version": "2012-10-17",
    "Statement": [{"Sid": "open", "Effect": "Allow", "Principal": "*",
                   "Action": "sqs:SendMessage", "Resource": arns["orders"]}]})})
make("events.fifo", {"FifoQueue": "true", "ContentBasedDeduplication": "true"})
make("kms", {"KmsMasterKeyId": "alias/app", "KmsDataKeyReusePeriodSeconds": "600"})

for i in range(2):
    sqs.send_message(QueueUrl=urls["orders-dlq"], MessageBody=f"failed {i}")

role = iam.create_role(RoleName="sqs-worker", AssumeRolePolicyDocument="{}")["Role"]["Arn"]
buf = io.BytesIO()
with zipfile.ZipFile(buf, "w") as z:
    z.writestr("h.py", "def h(e, c):\n    pass\n")
fn = lam.create_function(FunctionName="worker", Runtime="python3.11", Role=role, Handler="h.h",
                         Code={"ZipFile": buf.getvalue()}, Timeout=60)["FunctionArn"]
lam.create_event_source_mapping(EventSourceArn=arns["orders"], FunctionName=fn, BatchSize=5)
lam.create_event_source_mapping(EventSourceArn=arns["kms"], FunctionName=fn, BatchSize=10,
                                Enabled=False)

now = datetime.datetime.now(datetime.timezone.utc)
for minutes, value in ((20, 5.0), (10, 42.0)):
    cw.put_metric_data(Namespace="AWS/SQS", MetricData=[{
        "MetricName": "ApproximateAgeOfOldestMessage",
        "Dimensions": [{"Name": "QueueName", "Value": "orders"}],
        "Value": value, "Timestamp": now - datetime.timedelta(minutes=minutes)}])

print(json.dumps({"urls": urls, "arns": arns, "functionArn": fn}))
